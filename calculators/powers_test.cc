#include "calculators/powers.h"

#include <gtest/gtest.h>

namespace zk {
namespace {
TEST(Powers, Known) {
  EXPECT_EQ(BodySurfaceAreaE4(17000, 7000), 18097);
  EXPECT_EQ(BodySurfaceAreaE4(16000, 4500), 14354);
  EXPECT_EQ(BsaFactorE4(-303), 9891);
  EXPECT_EQ(BsaFactorE4(-4046), 8633);
  EXPECT_EQ(BsaFactorE4(0), 10000);
}
}  // namespace
}  // namespace zk
