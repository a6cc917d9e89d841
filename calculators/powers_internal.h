// The pieces shared by the fast paths and the exact decisions of the
// body-size powers (powers.cc, powers_exact.cc, bsa_power.cc). Nothing
// outside those files includes this.
#ifndef ZK_CALCULATORS_POWERS_INTERNAL_H_
#define ZK_CALCULATORS_POWERS_INTERNAL_H_

#include <bit>
#include <cmath>
#include <cstdint>

#include "base/check.h"
#include "calculators/powers_exact.h"

namespace zk::powers_internal {

// The band around a half within which the fast path leaves the rounding to
// the exact decision: far wider than the evaluations' proven errors.
inline constexpr double kGuardRelative = 0x1p-40;

// An argument within its written range, checked.
inline std::int32_t InRange(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  ZK_CHECK(v >= lo && v <= hi);
  return v;
}

// The rounding of the value whose evaluation is `scaled` when that is
// decided, else -1 with the floor of `scaled` in *floor_e4.
inline std::int64_t RoundIfClear(double scaled, std::int64_t* floor_e4) {
  // Both values are positive and below 2^16 here: truncation is the floor.
  *floor_e4 = static_cast<std::int64_t>(scaled);
  const double floor = static_cast<double>(*floor_e4);
  const double from_half = (scaled - floor) - 0.5;  // scaled - floor is exact
  if (std::fabs(from_half) > scaled * kGuardRelative) {
    return *floor_e4 + (from_half > 0 ? 1 : 0);
  }
  return -1;
}

// Every boundary floor_e4 + 1/2 is (2 floor_e4 + 1) / 2 with an odd
// numerator below 2^17.
inline constexpr std::uint32_t kHalfNumeratorBits = 17;
static_assert(std::bit_width(static_cast<std::uint64_t>(2 * kMaxPowerFloorE4 + 1)) <=
              kHalfNumeratorBits);

inline std::int64_t FloorInRange(std::int64_t floor_e4) {
  ZK_CHECK(floor_e4 >= 0 && floor_e4 <= kMaxPowerFloorE4);
  return floor_e4;
}

}  // namespace zk::powers_internal

#endif  // ZK_CALCULATORS_POWERS_INTERNAL_H_
