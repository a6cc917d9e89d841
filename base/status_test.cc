#include "base/status.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace zk {
namespace {

Status FailsWhen(bool fail) { return fail ? Status::Error("cannot read 'claims.txt': No such file") : Status::Ok(); }

TEST(StatusTest, OkHasNoReasonAndAnErrorKeepsItsOwn) {
  const Status ok = FailsWhen(false);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.reason(), "");

  const Status error = FailsWhen(true);
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(error.reason(), "cannot read 'claims.txt': No such file");

  // A copy is the same outcome; the original keeps its reason.
  Status copy = error;
  EXPECT_EQ(copy.reason(), error.reason());
  copy = Status::Ok();
  EXPECT_TRUE(copy.ok());
  EXPECT_FALSE(error.ok());
}

TEST(StatusTest, LongReasonIsKeptWhole) {
  const std::string reason(1000, 'x');
  EXPECT_EQ(Status::Error(reason).reason(), reason);
}

TEST(StatusDeathTest, ErrorWithoutReasonIsRefused) {
  EXPECT_DEATH((void)Status::Error(""), "check failed: !reason.empty\\(\\)");
}

// An ok Status is only ever made by Ok(): there is no default that could
// be returned by mistake.
static_assert(!std::is_default_constructible_v<Status>);

}  // namespace
}  // namespace zk
