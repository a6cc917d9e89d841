/*
 * Checks fixed-size big-integer arithmetic against GMP as the reference. Each operand is built up
 * from a small number by multiplications, then its limbs are rebuilt as an mpz_t and compared with
 * the value GMP computes on its own. Comparison under shifts is tested by giving GMP the same
 * shifts and matching the signs. Small tables cover the edges, and seeded random trials cover
 * longer numbers.
 */
#include "calculators/fixed_nat.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace zk {
namespace {

// 40 limbs hold 2560 bits; the longest product below, 3 x 1037^200, takes about 2006.
constexpr int kLimbs = 40;
using Nat = FixedNat<kLimbs>;

// The same number in GMP, limb by limb.
void ToMpz(const Nat& n, mpz_t out) {
  mpz_set_ui(out, 0);
  for (int i = n.size() - 1; i >= 0; --i) {
    // Runs from the top limb down, so each shift makes room for the next lower limb. A number of
    // size 0 skips the loop and stays 0.
    mpz_mul_2exp(out, out, 64);
    mpz_add_ui(out, out, n.Limb(i));
  }
}

// mpz_cmp promises only the sign of its result, while CompareScaled is matched against exactly -1,
// 0 or 1.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(FixedNatTest, ChunkExponentIsTheLargestThatFits) {
  struct Row {
    std::uint64_t base;
    std::uint32_t chunk;
  };
  // The largest e with base^e below 2^64: 10^19 fits and 10^20 does not, and 2^64 itself is
  // already too large, hence 63.
  const Row rows[] = {{2, 63}, {3, 40}, {5, 27}, {10, 19}, {449, 7}, {1037, 6}, {131071, 3},
                      {UINT64_MAX, 1}};
  for (const auto& r : rows) EXPECT_EQ(PowChunkExponent(r.base), r.chunk) << "base " << r.base;
}

TEST(FixedNatTest, MulPowMatchesGmpAndStaysWithinItsBound) {
  struct Row {
    std::uint64_t base;
    std::uint32_t exp;
  };
  // Exponents sit on and just past a chunk: 3^40 fills one, 3^41 needs a second multiplication.
  const Row rows[] = {{2, 1}, {2, 64}, {2, 127}, {3, 40}, {3, 41}, {5, 172}, {449, 40},
                      {1037, 200}, {131071, 40}, {30000, 29}, {UINT64_MAX, 20}, {7, 0}, {1, 999}};
  mpz_t want, got;
  mpz_inits(want, got, nullptr);
  for (const auto& r : rows) {
    Nat n(3);
    n.MulPow(r.base, r.exp);
    mpz_ui_pow_ui(want, r.base, r.exp);
    mpz_mul_ui(want, want, 3);
    ToMpz(n, got);
    EXPECT_EQ(mpz_cmp(want, got), 0) << r.base << "^" << r.exp;
    EXPECT_EQ(n.BitLength(), mpz_sizeinbase(want, 2)) << r.base << "^" << r.exp;
    // The 2 is the bit length of the starting value 3.
    EXPECT_LE(n.BitLength(), 2 + MulPowBitsBound(r.base, r.exp)) << r.base << "^" << r.exp;
  }
  mpz_clears(want, got, nullptr);
}

TEST(FixedNatTest, ZeroAbsorbsAndComparesBelowEverything) {
  Nat zero(7);
  zero.MulSmall(0);
  EXPECT_EQ(zero.size(), 0);
  EXPECT_EQ(zero.BitLength(), 0u);
  zero.MulPow(5, 10);
  EXPECT_EQ(zero.size(), 0);
  EXPECT_EQ(CompareScaled(zero, 100, Nat(0), 0), 0);
  EXPECT_EQ(CompareScaled(zero, 0, Nat(1), 0), -1);
  EXPECT_EQ(CompareScaled(Nat(1), 0, zero, 500), 1);
}

TEST(FixedNatTest, CompareScaledEdges) {
  struct Row {
    std::uint64_t a;
    std::uint64_t a_shift;
    std::uint64_t b;
    std::uint64_t b_shift;
    int sign;
  };
  const Row rows[] = {
      {3, 2, 12, 0, 0},                   // equal after the shift
      {3, 2, 13, 0, -1},
      {1, 64, 1, 64, 0},                  // a shift of whole limbs
      {1, 130, 4, 128, 0},
      {UINT64_MAX, 1, UINT64_MAX, 0, 1},  // the shift carries into a new limb
      {UINT64_MAX, 63, UINT64_MAX, 64, -1},
      {5, 1000, 5, 999, 1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(CompareScaled(Nat(r.a), r.a_shift, Nat(r.b), r.b_shift), r.sign)
        << r.a << "<<" << r.a_shift << " vs " << r.b << "<<" << r.b_shift;
  }
}

// Random products and shifts, compared with GMP: numbers of equal length
// whose top limbs agree exercise the limb-by-limb comparison.
TEST(FixedNatTest, CompareScaledMatchesGmp) {
  std::mt19937_64 rng(20100101);
  mpz_t x, y;
  mpz_inits(x, y, nullptr);
  for (int trial = 0; trial < 20000; ++trial) {
    Nat a(1 + rng() % 1000);
    Nat b(1 + rng() % 1000);
    const int factors = static_cast<int>(rng() % 12);
    for (int i = 0; i < factors; ++i) {
      // An odd factor is never zero, so the products stay positive.
      const std::uint64_t f = rng() | 1;
      a.MulSmall(f);
      if (trial % 2 == 0) b.MulSmall(f);  // equal magnitudes, often equal numbers
    }
    std::uint64_t a_shift = rng() % 300;
    std::uint64_t b_shift = rng() % 300;
    if (trial % 4 == 0) {
      // Makes near ties: with a multiplier of 8, the sides are equal exactly when a_shift is
      // b_shift + 3.
      b = a;
      b.MulSmall(1u << (rng() % 8));
      a_shift = b_shift + rng() % 10;
    }
    ToMpz(a, x);
    ToMpz(b, y);
    mpz_mul_2exp(x, x, a_shift);
    mpz_mul_2exp(y, y, b_shift);
    ASSERT_EQ(CompareScaled(a, a_shift, b, b_shift), Sign(mpz_cmp(x, y))) << "trial " << trial;
  }
  mpz_clears(x, y, nullptr);
}

}  // namespace
}  // namespace zk
