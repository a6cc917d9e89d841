// Fast path: the value in units of 0.0001 is evaluated in double precision
// with a proven bound on its error. When the evaluated value lies farther
// than that bound from the nearest half, the rounding is the evaluated
// value's; otherwise powers_exact.cc decides it.
//
// Error bound (u = 2^-53):
//
// Area, s = T(h) x U(w) with s <= 63001, where T(h) = 71.84 (h/100)^0.725
//   and U(w) = (w/100)^0.425 are read from tables made at build time
//   (gen_body_power_tables.cc). Every entry is within one unit in its last
//   place of the real power, a relative 2u (checked entry by entry with
//   exact integers in powers_test); the product's rounding adds u. So s is
//   within a relative 5u + 4u^2 < 5.6e-16.
// The bound sits far inside the guard band kGuardRelative = 2^-40
// (9.1e-13, powers_internal.h). The band costs nothing in speed: over the
// allowed inputs only a few dozen of the 1.5e9 areas fall in it
// (tools/gen_power_cases.py counts them).
#include "calculators/powers.h"

#include <cstdint>

#include "calculators/powers_exact.h"
#include "calculators/powers_internal.h"

namespace zk {
namespace {

// The area's two terms, entry 0 unused (gen_body_power_tables.cc).
#include "body_power_tables.inc"
static_assert(sizeof kAreaHeightTerm / sizeof kAreaHeightTerm[0] == kMaxHeightCentiCm + 1);
static_assert(sizeof kAreaWeightTerm / sizeof kAreaWeightTerm[0] == kMaxWeightCentiKg + 1);

using powers_internal::InRange;
using powers_internal::RoundIfClear;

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

}  // namespace zk
