// The contracts of the digit fields and the fixed-point division, each
// stopped where it is written (base/check.h).
#include <gtest/gtest.h>

#include <cstdint>

#include "base/int128.h"
#include "pricing/digits.h"
#include "pricing/fixed.h"

namespace zk {
namespace {

TEST(ContractsDeathTest, BrokenContractsStopTheProgram) {
  const char spaced[9] = "0001 750";
  EXPECT_DEATH(DigitsValue(spaced, 8),
               "^pricing/digits\\.h:[0-9]+: check failed: n <= 18 && AllDigits\\(p, n\\)\n$");
  // A quotient of 2^64 does not fit the narrowing division.
  const UInt128 two_to_64 = UInt128{1} << 64;
  EXPECT_DEATH(DivideNarrowing(two_to_64, 1),
               "^pricing/fixed\\.h:[0-9]+: check failed: .*< d\n$");
  EXPECT_DEATH(DivideNarrowing(5, 0), "^pricing/fixed\\.h:[0-9]+: check failed: ");
}

TEST(ContractsTest, KeptContractsGiveTheirValues) {
  EXPECT_EQ(DivideNarrowing((UInt128{1} << 64) + 6, 2), (std::uint64_t{1} << 63) + 3);
  const char digits[9] = "00017550";
  EXPECT_EQ(DigitsValue(digits, 8), 17550);
  static_assert(DigitsValue("0042", 4) == 42, "a check does not stop constant evaluation");
}

}  // namespace
}  // namespace zk
