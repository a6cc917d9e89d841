#include "calculators/powers_exact.h"

#include <bit>
#include <cstdint>
#include <numeric>

#include "calculators/fixed_nat.h"
#include "base/check.h"

namespace zk {
namespace {

// Every boundary floor_e4 + 1/2 is (2 floor_e4 + 1) / 2 with an odd
// numerator below 2^17.
inline constexpr std::uint32_t kHalfNumeratorBits = 17;
static_assert(std::bit_width(static_cast<std::uint64_t>(2 * kMaxPowerFloorE4 + 1)) <=
              kHalfNumeratorBits);

std::int64_t FloorInRange(std::int64_t floor_e4) {
  ZK_CHECK(floor_e4 >= 0 && floor_e4 <= kMaxPowerFloorE4);
  return floor_e4;
}

// An argument within its written range, checked.
std::int32_t InRange(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  ZK_CHECK(v >= lo && v <= hi);
  return v;
}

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

// BSA factor. With k/1000 = p/q in lowest terms (q divides 1000) and the
// boundary B = (2m+1)/20000, the factor 1.037^(k/1000) >= B is, raising
// both sides to the q-th power:
//   k >= 0:  1037^p x 20000^q >= (2m+1)^q x 1000^p
//   k <  0:  1000^p x 20000^q >= (2m+1)^q x 1037^p     (p = -k/g)
// with 20000^q = 2^(5q) 5^(4q) and 1000^p = 2^(3p) 5^(3p); the powers of
// two become shifts of the comparison and the powers of five cancel as
// far as they can.
inline constexpr std::uint32_t kMaxPositiveNumerator = kMaxBsaExponentMilli;
inline constexpr std::uint32_t kMaxNegativeNumerator = -kMinBsaExponentMilli;
inline constexpr std::uint32_t kMaxDenominator = 1000;
static_assert(kMinBsaExponentMilli < 0 && kMaxBsaExponentMilli > 0);
// Bounds that hold for every p and q of the range at once (the largest p
// and q never come together, so they are generous). For k >= 0 the left
// side takes fives only while 3p <= 4q, so p <= 4000/3.
constexpr std::uint64_t Max(std::uint64_t a, std::uint64_t b) { return a > b ? a : b; }
inline constexpr std::uint64_t kFactorPositiveLeftBits =
    1 + Max(MulPowBitsBound(1037, kMaxPositiveNumerator),
            MulPowBitsBound(1037, 4 * kMaxDenominator / 3) + MulPowBitsBound(5, 4 * kMaxDenominator));
inline constexpr std::uint64_t kFactorPositiveRightBits =
    1 + MulPowBitsBoundForWidth(kHalfNumeratorBits, kMaxDenominator) +
    MulPowBitsBound(5, 3 * kMaxPositiveNumerator);
inline constexpr std::uint64_t kFactorNegativeLeftBits =
    1 + MulPowBitsBound(5, 3 * kMaxNegativeNumerator + 4 * kMaxDenominator);
inline constexpr std::uint64_t kFactorNegativeRightBits =
    1 + MulPowBitsBoundForWidth(kHalfNumeratorBits, kMaxDenominator) +
    MulPowBitsBound(1037, kMaxNegativeNumerator);
using FactorLeftNat = FixedNat<LimbsForBits(Max(kFactorPositiveLeftBits, kFactorNegativeLeftBits))>;
using FactorRightNat = FixedNat<LimbsForBits(Max(kFactorPositiveRightBits, kFactorNegativeRightBits))>;
static_assert(sizeof(FactorLeftNat) + sizeof(FactorRightNat) <= 112 * 1024,
              "the factor comparison fits 112 KiB of stack");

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

bool BsaFactorRoundsUp(std::int32_t exponent_milli, std::int64_t floor_e4) {
  const std::int32_t k = InRange(exponent_milli, kMinBsaExponentMilli, kMaxBsaExponentMilli);
  const auto half_numerator = static_cast<std::uint64_t>(2 * FloorInRange(floor_e4) + 1);
  const auto magnitude = static_cast<std::uint32_t>(k < 0 ? -k : k);
  const std::uint32_t g = std::gcd(magnitude, kMaxDenominator);
  const std::uint32_t p = magnitude / g;
  const std::uint32_t q = kMaxDenominator / g;

  FactorLeftNat left(1);
  FactorRightNat right(1);
  std::uint64_t left_shift = 0;
  std::uint64_t right_shift = 0;
  right.MulPow(half_numerator, q);
  if (k >= 0) {
    left.MulPow(1037, p);
    left_shift = 5 * std::uint64_t{q};
    right_shift = 3 * std::uint64_t{p};
    const std::int64_t fives = 4 * std::int64_t{q} - 3 * std::int64_t{p};  // left minus right
    if (fives >= 0) {
      left.MulPow(5, static_cast<std::uint32_t>(fives));
    } else {
      right.MulPow(5, static_cast<std::uint32_t>(-fives));
    }
  } else {
    left.MulPow(5, 3 * p + 4 * q);
    left_shift = 3 * std::uint64_t{p} + 5 * std::uint64_t{q};
    right.MulPow(1037, p);
  }
  return CompareScaled(left, left_shift, right, right_shift) >= 0;
}

}  // namespace zk
