#include "pricing/check.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "pricing/digits.h"
#include "pricing/fixed.h"
#include "pricing/text_key.h"

namespace zk {
namespace {

// This file is built with NDEBUG like every release, sanitizer and fuzz
// build: the checks must run all the same.
TEST(CheckTest, HoldingConditionIsEvaluatedOnceAndPasses) {
  int evaluations = 0;
  ZK_CHECK(++evaluations == 1);
  EXPECT_EQ(evaluations, 1);
}

TEST(CheckDeathTest, FailureWritesFileLineAndConditionThenAborts) {
  const int two = 2;
  const int line = __LINE__ + 1;
  EXPECT_DEATH(ZK_CHECK(two == 3), "^pricing/check_test\\.cc:" + std::to_string(line) +
                                        ": check failed: two == 3\n$");
}

TEST(CheckDeathTest, ConditionWithCommasIsShownWhole) {
  EXPECT_DEATH(ZK_CHECK(std::is_same_v<int, long>), "check failed: std::is_same_v<int, long>\n");
}

// Contracts a caller can break, each stopped where it is written.
TEST(CheckDeathTest, BrokenContractsStopTheProgram) {
  const char spaced[9] = "0001 750";
  EXPECT_DEATH(DigitsValue(spaced, 8),
               "^pricing/digits\\.h:[0-9]+: check failed: n <= 18 && AllDigits\\(p, n\\)\n$");
  // A quotient of 2^64 does not fit the narrowing division.
  const UInt128 two_to_64 = UInt128{1} << 64;
  EXPECT_DEATH(DivideNarrowing(two_to_64, 1),
               "^pricing/fixed\\.h:[0-9]+: check failed: .*< d\n$");
  EXPECT_DEATH(DivideNarrowing(5, 0), "^pricing/fixed\\.h:[0-9]+: check failed: ");
  EXPECT_DEATH(TextKey("123456789", 9), "^pricing/text_key\\.h:[0-9]+: check failed: ");
}

TEST(CheckTest, KeptContractsGiveTheirValues) {
  EXPECT_EQ(DivideNarrowing((UInt128{1} << 64) + 6, 2), (std::uint64_t{1} << 63) + 3);
  const char digits[9] = "00017550";
  EXPECT_EQ(DigitsValue(digits, 8), 17550);
  static_assert(DigitsValue("0042", 4) == 42, "a check does not stop constant evaluation");
}

}  // namespace
}  // namespace zk
