/*
 * Checks that Fixed keeps sums and products exact and that narrowing rounds, cuts or drops the
 * sign as intended. Most cases compare raw unit counts, so a result with the right digits at the
 * wrong scale fails. Digits goes through Put to show the characters a display field receives.
 */
#include "pricing/fixed.h"

#include <gtest/gtest.h>

#include <string>

namespace zk {
namespace {

template <int I, int D>
std::string Digits(Fixed<I, D> f) {
  // Put accepts only an array of exactly I + D characters and writes no terminator, hence the
  // explicit length below.
  char field[I + D];
  f.Put(field);
  return std::string(field, I + D);
}

TEST(FixedTest, ProductsAreExactAndCarryTheDigitsOfBothFactors) {
  auto product = Rate::Units(13515) * Factor::Units(9891);  // 135.15 x 0.9891
  static_assert(decltype(product)::kIntDigits == 5 && decltype(product)::kDecimals == 6);
  EXPECT_EQ(product.units(), Int128{13515} * 9891);
}

TEST(FixedTest, RoundIsHalfUpOnTheMagnitude) {
  struct Case {
    Int128 units_e4;
    Int128 want_e2;
  } cases[] = {
      {972075, 9721},    // 97.2075 -> 97.21: half a cent rounds up
      {972049, 9720},    // 97.2049 -> 97.20
      {-972075, -9721},  // a negative value rounds away from zero
      {999950, 10000},   // carries into the integer digits
  };
  for (const Case& c : cases) {
    // The extra parentheses keep the commas of the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ((Fixed<7, 4>::Units(c.units_e4).Round<7, 2>().units()), c.want_e2)
        << static_cast<long long>(c.units_e4);
  }
}

TEST(FixedTest, MoveDropsDigitsOnBothSides) {
  // 135.156 into 2 decimals gives 135.15; 12345.67 into four integer
  // digits gives 2345.67.
  EXPECT_EQ((Fixed<3, 3>::Units(135156).Move<3, 2>().units()), 13515);
  EXPECT_EQ((Amount::Units(1234567).Move<4, 2>().units()), 234567);
  // Widening takes Move's other branch, which scales up: 12.34 becomes 12.3400.
  EXPECT_EQ((Rate::Units(1234).Move<7, 4>().units()), 123400);
}

TEST(FixedTest, PutWritesTheMagnitudeOfASignedValue) {
  EXPECT_EQ(Digits(Rate::Units(-13515)), "013515");
  EXPECT_EQ(Digits(WageIndex::Units(8885)), "008885");
}

TEST(FixedTest, SumsAlignDecimals) {
  // The coarser operand is scaled first: 336300 + 972075 = 1308375.
  auto sum = Amount::Units(3363) + Fixed<7, 4>::Units(972075);  // 33.63 + 97.2075
  EXPECT_EQ(sum.units(), 1308375);
  EXPECT_EQ((Amount::Units(3363) - Amount::Units(5000)).units(), -1637);
}

}  // namespace
}  // namespace zk
