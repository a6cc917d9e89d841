// Fast path: the value in units of 0.0001 is evaluated in double precision
// as exp(log ...), with a proven bound on its error. When the evaluated
// value lies farther than that bound from the nearest half, the rounding
// is the evaluated value's; otherwise powers_exact.cc decides it.
//
// Error bounds (u = 2^-53; the C library's log and exp are taken to be
// within 1 ulp, and its current implementations are within about 0.52):
//
// Area, s = exp(0.725 ln h + 0.425 ln w + kAreaLogOffset) with s <= 63001:
//   ln h <= 10.31 and ln w <= 10.82, each within 1 ulp (2^-49 = 1.8e-15);
//   the two products carry that error scaled by 0.725 and 0.425, plus the
//   constants' and the products' own rounding: at most 2.6e-15 and
//   1.7e-15; the offset is within 1.1e-16 and the two sums add at most
//   1.8e-15. The exponent is within 6.2e-15, so s is within a relative
//   6.2e-15 + 2.2e-16 (exp) < 6.5e-15.
// Factor, s = 10^4 x exp(k x kLnFactorPerMille) with |k x ...| <= 1.82:
//   the constant's relative error u gives at most 2.0e-16 in the exponent,
//   the product's rounding 1.1e-16; exp adds a relative 2.2e-16 and the
//   scaling 1.1e-16: s is within a relative 6.5e-16.
// Both bounds sit far inside the guard band kGuardRelative = 2^-40
// (9.1e-13). The band costs nothing in speed: over the allowed inputs only
// a few dozen of the 1.5e9 areas, and none of the 68,401 factors, fall in
// it (tools/gen_power_cases.py counts them).
#include "calculators/powers.h"

#include <cmath>
#include <cstdint>

#include "calculators/powers_exact.h"
#include "pricing/check.h"

namespace zk {
namespace {

// ln(71.84) - 1.15 ln(100): the log of the area in units of 0.0001 m2 is
// 0.725 ln h + 0.425 ln w + kAreaLogOffset for h and w in hundredths.
inline constexpr double kAreaLogOffset = -1.021504289892361;
// ln(1.037) / 1000.
inline constexpr double kLnFactorPerMille = 3.633192924739028e-05;
inline constexpr double kGuardRelative = 0x1p-40;

// An argument within its written range, checked.
std::int32_t InRange(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  ZK_CHECK(v >= lo && v <= hi);
  return v;
}

// The rounding of the value whose evaluation is `scaled` when that is
// decided, else -1 with the floor of `scaled` in *floor_e4.
std::int64_t RoundIfClear(double scaled, std::int64_t* floor_e4) {
  const double floor = std::floor(scaled);
  const double from_half = (scaled - floor) - 0.5;  // scaled - floor is exact
  *floor_e4 = static_cast<std::int64_t>(floor);
  if (std::fabs(from_half) > scaled * kGuardRelative) {
    return *floor_e4 + (from_half > 0 ? 1 : 0);
  }
  return -1;
}

}  // namespace

std::int64_t BodySurfaceAreaE4(std::int32_t height_centi_cm, std::int32_t weight_centi_kg) {
  const std::int32_t h = InRange(height_centi_cm, 1, kMaxHeightCentiCm);
  const std::int32_t w = InRange(weight_centi_kg, 1, kMaxWeightCentiKg);
  const double scaled = std::exp(0.725 * std::log(static_cast<double>(h)) +
                                 0.425 * std::log(static_cast<double>(w)) + kAreaLogOffset);
  std::int64_t floor_e4 = 0;
  const std::int64_t rounded = RoundIfClear(scaled, &floor_e4);
  if (rounded >= 0) return rounded;
  return floor_e4 + (BodySurfaceAreaRoundsUp(h, w, floor_e4) ? 1 : 0);
}

std::int64_t BsaFactorE4(std::int32_t exponent_milli) {
  const std::int32_t k = InRange(exponent_milli, kMinBsaExponentMilli, kMaxBsaExponentMilli);
  const double scaled = 1e4 * std::exp(static_cast<double>(k) * kLnFactorPerMille);
  std::int64_t floor_e4 = 0;
  const std::int64_t rounded = RoundIfClear(scaled, &floor_e4);
  if (rounded >= 0) return rounded;
  return floor_e4 + (BsaFactorRoundsUp(k, floor_e4) ? 1 : 0);
}

}  // namespace zk
