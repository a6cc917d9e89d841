// Exact decimal fixed point.
//
// Fixed<I, D> is a signed decimal with I integer digits and D decimals, held
// as an integer count of 10^-D units in 128 bits. Sums and products are
// exact: a product's type has the digits of both factors, and a type whose
// digits could overflow 128 bits (more than 38 digits) does not compile.
//
// Two ways to move a value into a narrower field, and no other:
//  - Round<I2, D2>(): rounded half-up (a first dropped digit of 5 or more
//    raises the last kept digit, on the magnitude), then integer digits
//    beyond I2 dropped.
//  - Move<I2, D2>(): digits beyond the field on either side dropped.
// Put() writes the magnitude into an unsigned display field, so a signed
// value moved into an unsigned field keeps its magnitude.
#ifndef ZK_PRICING_FIXED_H_
#define ZK_PRICING_FIXED_H_

#include <cstddef>
#include <cstdint>

#include "base/check.h"
#include "base/code_paths.h"
#include "pricing/digits.h"
#include "base/int128.h"

namespace zk {

// n / d for a quotient that fits 64 bits, in one machine division where
// there is one (a library call otherwise).
// REQUIRES: d != 0, n / d < 2^64 (the high half of n is below d).
constexpr std::uint64_t DivideNarrowing(UInt128 n, std::uint64_t d) {
  ZK_CHECK(static_cast<std::uint64_t>(n >> 64) < d);
#if ZK_USE_X86_64_ASM
  if (!__builtin_is_constant_evaluated()) {
    std::uint64_t quotient, remainder;
    __asm__("divq %4"
            : "=a"(quotient), "=d"(remainder)
            : "a"(static_cast<std::uint64_t>(n)), "d"(static_cast<std::uint64_t>(n >> 64)),
              "rm"(d));
    return quotient;
  }
#endif
  return static_cast<std::uint64_t>(n / d);
}

inline constexpr int kMaxFixedDigits = 38;  // 10^38 - 1 < 2^127

constexpr Int128 Pow10(int n) {
  Int128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

template <int I, int D>
class Fixed {
  static_assert(I >= 0 && D >= 0, "digit counts are not negative");
  static_assert(I + D <= kMaxFixedDigits,
                "this value could overflow 128 bits: narrow it first");

 public:
  static constexpr int kIntDigits = I;
  static constexpr int kDecimals = D;
  static constexpr int kDigits = I + D;

  constexpr Fixed() = default;

  // A value given in units of its last decimal: Fixed<4, 2>::Units(13515)
  // is 135.15.
  static constexpr Fixed Units(Int128 units) {
    Fixed f;
    f.units_ = units;
    return f;
  }

  constexpr Int128 units() const { return units_; }
  constexpr bool negative() const { return units_ < 0; }
  constexpr Fixed Abs() const { return Units(units_ < 0 ? -units_ : units_); }

  template <int I2, int D2>
  constexpr auto operator+(Fixed<I2, D2> rhs) const {
    constexpr int kD = D > D2 ? D : D2;
    constexpr int kI = (I > I2 ? I : I2) + 1;
    constexpr Int128 kScale = Pow10(kD - D), kScaleRhs = Pow10(kD - D2);
    return Fixed<kI, kD>::Units(units_ * kScale + rhs.units() * kScaleRhs);
  }

  template <int I2, int D2>
  constexpr auto operator-(Fixed<I2, D2> rhs) const {
    return *this + Fixed<I2, D2>::Units(-rhs.units());
  }

  template <int I2, int D2>
  constexpr Fixed<I + I2, D + D2> operator*(Fixed<I2, D2> rhs) const {
    return Fixed<I + I2, D + D2>::Units(units_ * rhs.units());
  }

  // Rounded half-up to D2 decimals, then cut to I2 integer digits.
  template <int I2, int D2>
  constexpr Fixed<I2, D2> Round() const {
    static_assert(D2 <= D, "rounding to more decimals than the value has");
    constexpr Int128 kDrop = Pow10(D - D2);
    return Fixed<I2, D2>::Units(Cut<I2 + D2>(units_, kDrop, kDrop / 2));
  }

  // Moved into a field of I2 integer digits and D2 decimals: digits beyond
  // it on either side are dropped.
  template <int I2, int D2>
  constexpr Fixed<I2, D2> Move() const {
    if constexpr (D2 < D) {
      constexpr Int128 kDrop = Pow10(D - D2);
      return Fixed<I2, D2>::Units(Cut<I2 + D2>(units_, kDrop, 0));
    } else {
      static_assert(I + D2 <= kMaxFixedDigits);
      constexpr Int128 kScale = Pow10(D2 - D);
      return Fixed<I2, D2>::Units(Cut<I2 + D2>(units_ * kScale, 1, 0));
    }
  }

  // Writes the magnitude into an unsigned display field of the same shape.
  template <std::size_t N>
  constexpr void Put(char (&field)[N]) const {
    static_assert(N == static_cast<std::size_t>(I + D), "field width differs from the type");
    static_assert(N <= 16, "display fields hold at most 16 digits");
    constexpr Int128 kModulus = Pow10(static_cast<int>(N));
    Int128 mag = units_ < 0 ? -units_ : units_;
    if (mag >= kModulus) mag %= kModulus;  // only values not yet moved into a field
    PutFittingDigits(field, N, static_cast<std::uint64_t>(mag));
  }

  template <int I2, int D2>
  constexpr int Compare(Fixed<I2, D2> rhs) const {
    constexpr int kD = D > D2 ? D : D2;
    constexpr Int128 kScale = Pow10(kD - D), kScaleRhs = Pow10(kD - D2);
    Int128 a = units_ * kScale, b = rhs.units() * kScaleRhs;
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  template <int I2, int D2>
  constexpr bool operator<(Fixed<I2, D2> rhs) const { return Compare(rhs) < 0; }
  template <int I2, int D2>
  constexpr bool operator==(Fixed<I2, D2> rhs) const { return Compare(rhs) == 0; }

 private:
  // (|units| + bias) / divisor, cut to its low-order `kKeep` digits, with
  // the sign of units. Divisions of values that fit 64 bits use 64 bits.
  template <int kKeep>
  static constexpr Int128 Cut(Int128 units, Int128 divisor, Int128 bias) {
    constexpr Int128 kModulus = Pow10(kKeep);
    Int128 mag = units < 0 ? -units : units;
    mag += bias;
    constexpr Int128 k64 = Int128{1} << 64;
    if (mag < k64 && divisor < k64) {
      auto m = static_cast<std::uint64_t>(mag) / static_cast<std::uint64_t>(divisor);
      if constexpr (kKeep < 19) {
        if (m >= static_cast<std::uint64_t>(kModulus)) m %= static_cast<std::uint64_t>(kModulus);
      }
      mag = m;
    } else if (divisor < k64 && (mag >> 64) < divisor) {
      auto m = DivideNarrowing(static_cast<UInt128>(mag), static_cast<std::uint64_t>(divisor));
      if constexpr (kKeep < 19) {
        if (m >= static_cast<std::uint64_t>(kModulus)) m %= static_cast<std::uint64_t>(kModulus);
      }
      mag = m;
    } else {
      mag = mag / divisor % kModulus;
    }
    return units < 0 ? -mag : mag;
  }

  Int128 units_ = 0;
};

// The shapes of the payment's values, named by what they hold (their
// display picture after each).
using Rate = Fixed<4, 2>;          // 9(4)V99: a rate in dollars a treatment
using Amount = Fixed<7, 2>;        // 9(7)V99: an amount in dollars, wide enough for any sum
using Factor = Fixed<1, 4>;        // 9V9(4): an adjustment factor (body size, budget, drugs)
using CoarseFactor = Fixed<1, 3>;  // 9V999: a factor to three places (age, yearly update)
using Share = Fixed<1, 5>;         // 9V9(5): the labor or non-labor share of a rate
using BlendShare = Fixed<1, 2>;    // 9V99: the share of a wage area in the blend
using WageIndex = Fixed<2, 4>;     // 99V9(4): a wage index

}  // namespace zk

#endif  // ZK_PRICING_FIXED_H_
