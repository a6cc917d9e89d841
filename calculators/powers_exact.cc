#include "calculators/powers_exact.h"

#include <bit>
#include <cstdint>

#include "calculators/fixed_nat.h"
#include "calculators/powers_internal.h"

namespace zk {
namespace {

using powers_internal::FloorInRange;
using powers_internal::InRange;
using powers_internal::kHalfNumeratorBits;

// Body surface area. With h and w in hundredths, the area in units of
// 0.0001 m2 is s = 71.84 x (h/100)^(29/40) x (w/100)^(17/40), so
//   s^40 = 7184^40 h^29 w^17 / 10^172,
// and s >= (2m+1)/2 is, raising both sides to the 40th power and taking
// out 7184 = 2^4 x 449 and 10^172 = 2^172 x 5^172,
//   2^28 x 449^40 x h^29 x w^17 >= (2m+1)^40 x 5^172.
// (The left side is even and the right side odd, so no area is ever
// exactly on a half.)
inline constexpr std::uint64_t kAreaLeftBits =
    1 + MulPowBitsBound(449, 40) +
    MulPowBitsBoundForWidth(std::bit_width(static_cast<std::uint32_t>(kMaxHeightCentiCm)), 29) +
    MulPowBitsBoundForWidth(std::bit_width(static_cast<std::uint32_t>(kMaxWeightCentiKg)), 17);
inline constexpr std::uint64_t kAreaRightBits =
    1 + MulPowBitsBoundForWidth(kHalfNumeratorBits, 40) + MulPowBitsBound(5, 172);
using AreaNat = FixedNat<LimbsForBits(kAreaLeftBits > kAreaRightBits ? kAreaLeftBits
                                                                      : kAreaRightBits)>;
static_assert(sizeof(AreaNat) < 256, "the area comparison stays small");

}  // namespace

bool BodySurfaceAreaRoundsUp(std::int32_t height_centi_cm, std::int32_t weight_centi_kg,
                             std::int64_t floor_e4) {
  const auto h = static_cast<std::uint64_t>(InRange(height_centi_cm, 1, kMaxHeightCentiCm));
  const auto w = static_cast<std::uint64_t>(InRange(weight_centi_kg, 1, kMaxWeightCentiKg));
  const auto half_numerator = static_cast<std::uint64_t>(2 * FloorInRange(floor_e4) + 1);
  AreaNat left(1);
  left.MulPow(449, 40);
  left.MulPow(h, 29);
  left.MulPow(w, 17);
  AreaNat right(1);
  right.MulPow(half_numerator, 40);
  right.MulPow(5, 172);
  return CompareScaled(left, 28, right, 0) >= 0;
}

}  // namespace zk
