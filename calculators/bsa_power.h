// The BSA factor's real power, rounded half-up to 4 decimals exactly as the
// exact real value would round, as the generator of the factor table
// (gen_bsa_factor_table.cc) and the tests compute it. Claims do not call it:
// they read the table (bsa_factor_table.h). Not linked into the calculators.
//
// As in powers.h, a fast evaluation decides the rounding whenever it is far
// enough from a half and an exact comparison decides it otherwise. No call
// allocates. A call takes some tens of nanoseconds. No exponent of the range
// comes near enough a half to need the exact comparison, which would take up
// to some tens of milliseconds and 110 KiB of stack there. An input outside
// its range stops the program (base/check.h) in every build.
#ifndef ZK_CALCULATORS_BSA_POWER_H_
#define ZK_CALCULATORS_BSA_POWER_H_

#include <cstdint>

#include "calculators/powers_exact.h"

namespace zk {

// 1.037^(exponent_milli / 1000), rounded half-up to 4 decimals; returned in
// units of 0.0001.
// REQUIRES: kMinBsaExponentMilli <= exponent_milli <= kMaxBsaExponentMilli.
std::int64_t BsaFactorE4(std::int32_t exponent_milli);

// The exact decision (as in powers_exact.h):
// 1.037^(exponent_milli / 1000) x 10^4 >= floor_e4 + 1/2.
// The integers grow with the exponent's numerator in lowest terms: up to
// about 8,000 and 5,700 limbs, some 110 KiB of stack and some tens of
// milliseconds for an exponent such as 49.999.
// REQUIRES: kMinBsaExponentMilli <= exponent_milli <= kMaxBsaExponentMilli,
//           0 <= floor_e4 <= kMaxPowerFloorE4.
bool BsaFactorRoundsUp(std::int32_t exponent_milli, std::int64_t floor_e4);

}  // namespace zk

#endif  // ZK_CALCULATORS_BSA_POWER_H_
