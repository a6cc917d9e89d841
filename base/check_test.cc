#include "base/check.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "base/text_key.h"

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
  EXPECT_DEATH(ZK_CHECK(two == 3), "^base/check_test\\.cc:" + std::to_string(line) +
                                        ": check failed: two == 3\n$");
}

TEST(CheckDeathTest, ConditionWithCommasIsShownWhole) {
  EXPECT_DEATH(ZK_CHECK(std::is_same_v<int, long>), "check failed: std::is_same_v<int, long>\n");
}

TEST(CheckDeathTest, BrokenContractOfABaseHelperStopsTheProgram) {
  EXPECT_DEATH(TextKey("123456789", 9), "^base/text_key\\.h:[0-9]+: check failed: ");
}

}  // namespace
}  // namespace zk
