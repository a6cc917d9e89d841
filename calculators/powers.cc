// Fast path: the value in units of 0.0001 is evaluated in double precision
// with a proven bound on its error. When the evaluated value lies farther
// than that bound from the nearest half, the rounding is the evaluated
// value's; otherwise powers_exact.cc decides it.
//
// Error bounds (u = 2^-53):
//
// Area, s = T(h) x U(w) with s <= 63001, where T(h) = 71.84 (h/100)^0.725
//   and U(w) = (w/100)^0.425 are read from tables made at build time
//   (gen_body_power_tables.cc). Every entry is within one unit in its last
//   place of the real power, a relative 2u (checked entry by entry with
//   exact integers in powers_test); the product's rounding adds u. So s is
//   within a relative 5u + 4u^2 < 5.6e-16.
// Factor, s = 10^4 x exp(k x kLnFactorPerMille) with |k x ...| <= 1.82:
//   the constant's relative error u gives at most 2.0e-16 in the exponent,
//   the product's rounding 1.1e-16; exp adds a relative 2.2e-16 (the C
//   library's exp within 1 ulp) and the scaling 1.1e-16: s is within a
//   relative 6.5e-16.
// Both bounds sit far inside the guard band kGuardRelative = 2^-40
// (9.1e-13). The band costs nothing in speed: over the allowed inputs only
// a few dozen of the 1.5e9 areas, and none of the 68,401 factors, fall in
// it (tools/gen_power_cases.py counts them).
#include "calculators/powers.h"

#include <cmath>
#include <cstdint>

#include "calculators/powers_exact.h"
#include "base/check.h"

namespace zk {
namespace {

// The area's two terms, entry 0 unused (gen_body_power_tables.cc).
#include "body_power_tables.inc"
static_assert(sizeof kAreaHeightTerm / sizeof kAreaHeightTerm[0] == kMaxHeightCentiCm + 1);
static_assert(sizeof kAreaWeightTerm / sizeof kAreaWeightTerm[0] == kMaxWeightCentiKg + 1);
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
  // Both values are positive and below 2^16 here: truncation is the floor.
  *floor_e4 = static_cast<std::int64_t>(scaled);
  const double floor = static_cast<double>(*floor_e4);
  const double from_half = (scaled - floor) - 0.5;  // scaled - floor is exact
  if (std::fabs(from_half) > scaled * kGuardRelative) {
    return *floor_e4 + (from_half > 0 ? 1 : 0);
  }
  return -1;
}

}  // namespace

std::int64_t BodySurfaceAreaE4(std::int32_t height_centi_cm, std::int32_t weight_centi_kg) {
  const std::int32_t h = InRange(height_centi_cm, 1, kMaxHeightCentiCm);
  const std::int32_t w = InRange(weight_centi_kg, 1, kMaxWeightCentiKg);
  const double scaled = kAreaHeightTerm[h] * kAreaWeightTerm[w];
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
