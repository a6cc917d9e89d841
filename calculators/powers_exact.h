// Exact rounding decisions for the body-size powers of powers.h.
//
// Each function says whether the exact real value, in units of 0.0001, is
// at least floor_e4 + 1/2, that is whether rounding half-up gives
// floor_e4 + 1 rather than floor_e4. The answer comes from a comparison of
// integers, with no floating point; a value exactly on the half rounds up.
// They are the slow path behind powers.cc, which calls them only for the
// rare values within its error bound of a half. No call allocates.
#ifndef ZK_CALCULATORS_POWERS_EXACT_H_
#define ZK_CALCULATORS_POWERS_EXACT_H_

#include <cstdint>

#include "calculators/powers.h"

namespace zk {

// The largest floor_e4 these functions take: above any value of the
// ranges in powers.h (area at most 6.3001 m2, factor at most 6.1509).
inline constexpr std::int64_t kMaxPowerFloorE4 = 65535;

// 0.007184 x (h/100)^0.725 x (w/100)^0.425 x 10^4 >= floor_e4 + 1/2.
// Some 0.3 us.
// REQUIRES: 1 <= height_centi_cm <= kMaxHeightCentiCm,
//           1 <= weight_centi_kg <= kMaxWeightCentiKg,
//           0 <= floor_e4 <= kMaxPowerFloorE4.
bool BodySurfaceAreaRoundsUp(std::int32_t height_centi_cm, std::int32_t weight_centi_kg,
                             std::int64_t floor_e4);

// 1.037^(exponent_milli / 1000) x 10^4 >= floor_e4 + 1/2.
// The integers grow with the exponent's numerator in lowest terms: up to
// about 8,000 and 5,700 limbs, some 110 KiB of stack and some tens of
// milliseconds for an exponent such as 49.999.
// REQUIRES: kMinBsaExponentMilli <= exponent_milli <= kMaxBsaExponentMilli,
//           0 <= floor_e4 <= kMaxPowerFloorE4.
bool BsaFactorRoundsUp(std::int32_t exponent_milli, std::int64_t floor_e4);

}  // namespace zk

#endif  // ZK_CALCULATORS_POWERS_EXACT_H_
