// The exact rounding decision for the body surface area of powers.h.
//
// It says whether the exact real value, in units of 0.0001, is at least
// floor_e4 + 1/2, that is whether rounding half-up gives floor_e4 + 1
// rather than floor_e4. The answer comes from a comparison of integers,
// with no floating point; a value exactly on the half rounds up. It is the
// slow path behind powers.cc, which calls it only for the rare values
// within its error bound of a half; the BSA factor's decision of the same
// kind is in bsa_power.h. No call allocates.
#ifndef ZK_CALCULATORS_POWERS_EXACT_H_
#define ZK_CALCULATORS_POWERS_EXACT_H_

#include <cstdint>

#include "calculators/powers.h"

namespace zk {

// The largest floor_e4 the exact decisions take: above any value of the
// ranges in powers.h (area at most 6.3001 m2, factor at most 6.1509).
inline constexpr std::int64_t kMaxPowerFloorE4 = 65535;

// 0.007184 x (h/100)^0.725 x (w/100)^0.425 x 10^4 >= floor_e4 + 1/2.
// Some 0.3 us.
// REQUIRES: 1 <= height_centi_cm <= kMaxHeightCentiCm,
//           1 <= weight_centi_kg <= kMaxWeightCentiKg,
//           0 <= floor_e4 <= kMaxPowerFloorE4.
bool BodySurfaceAreaRoundsUp(std::int32_t height_centi_cm, std::int32_t weight_centi_kg,
                             std::int64_t floor_e4);

}  // namespace zk

#endif  // ZK_CALCULATORS_POWERS_EXACT_H_
