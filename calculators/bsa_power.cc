// Fast path as in powers.cc: s = 10^4 x exp(k x kLnFactorPerMille) with
// |k x ...| <= 1.82: the constant's relative error u (2^-53) gives at most
// 2.0e-16 in the exponent, the product's rounding 1.1e-16; exp adds a
// relative 2.2e-16 (the C library's exp within 1 ulp) and the scaling
// 1.1e-16: s is within a relative 6.5e-16, far inside the guard band
// (powers_internal.h). None of the 68,401 factors falls in the band
// (tools/gen_power_cases.py counts them).
#include "calculators/bsa_power.h"

#include <cmath>
#include <cstdint>
#include <numeric>

#include "calculators/fixed_nat.h"
#include "calculators/powers_internal.h"

namespace zk {
namespace {

using powers_internal::FloorInRange;
using powers_internal::InRange;
using powers_internal::kHalfNumeratorBits;
using powers_internal::RoundIfClear;

// ln(1.037) / 1000.
inline constexpr double kLnFactorPerMille = 3.633192924739028e-05;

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

std::int64_t BsaFactorE4(std::int32_t exponent_milli) {
  const std::int32_t k = InRange(exponent_milli, kMinBsaExponentMilli, kMaxBsaExponentMilli);
  const double scaled = 1e4 * std::exp(static_cast<double>(k) * kLnFactorPerMille);
  std::int64_t floor_e4 = 0;
  const std::int64_t rounded = RoundIfClear(scaled, &floor_e4);
  if (rounded >= 0) return rounded;
  return floor_e4 + (BsaFactorRoundsUp(k, floor_e4) ? 1 : 0);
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
