// The service's pricer handles: all of one set, the one named at start-up;
// a broken set makes no pool; a set that changes on disk after start-up
// gives no handle of the new tables.
#include "serve/pricer_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pricing/records.h"
#include "test_support/claims.h"
#include "test_support/data_set_copy.h"

namespace zk::serve {
namespace {

std::string RateOf(zk_pricer* p, BillRecord bill) {
  PpsRecord pps;
  EXPECT_EQ(zk_pricer_price(p, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps)), ZK_STATUS_OK);
  return std::string(reinterpret_cast<const char*>(&pps), sizeof pps);
}

TEST(PricerPoolTest, EveryHandleIsOfTheSetNamedAtStartUp) {
  const zk::testing::DataSetCopy copy(ZK_DATA_DIR);
  zk::testing::ChangeOneValue(copy);
  std::unique_ptr<PricerPool> changed, library;
  ASSERT_TRUE(PricerPool::Open(copy.path(), 3, changed).ok());
  ASSERT_TRUE(PricerPool::Open("", 1, library).ok());
  EXPECT_EQ(changed->data_set().Title().rfind("changed revision 2 (fingerprint ", 0), 0u);
  EXPECT_EQ(changed->data_set().Label(), "Sample reference data: payments are not official; " +
                                             changed->data_set().Title());
  zk_data_set_info info{};
  ASSERT_EQ(zk_pricer_data_set(nullptr, &info), ZK_STATUS_OK);
  EXPECT_EQ(library->data_set().fingerprint, info.fingerprint);
  EXPECT_NE(changed->data_set().fingerprint, info.fingerprint);

  std::string why;
  zk_pricer* builtin = library->Take(why);
  const BillRecord moved = zk::testing::PaidClaim(zk::testing::kChangedThruDate).CbsaCode(zk::testing::kChangedCbsaCode);
  const BillRecord other = zk::testing::PaidClaim();
  // The pooled handles and one made past them.
  for (int i = 0; i < 4; ++i) {
    zk_pricer* p = changed->Take(why);
    ASSERT_NE(p, nullptr) << why;
    EXPECT_NE(RateOf(p, moved), RateOf(builtin, moved));
    EXPECT_EQ(RateOf(p, other), RateOf(builtin, other));
    zk_pricer_free(p);
  }
  zk_pricer_free(builtin);
}

TEST(PricerPoolTest, ABrokenSetMakesNoPool) {
  for (const zk::testing::BrokenSet& broken : zk::testing::BrokenSets()) {
    SCOPED_TRACE(broken.name);
    const zk::testing::DataSetCopy copy(ZK_DATA_DIR);
    broken.breaks(copy);
    std::unique_ptr<PricerPool> pool;
    const Status s = PricerPool::Open(copy.path(), 2, pool);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.reason().find(broken.file), std::string::npos) << s.reason();
    EXPECT_NE(s.reason().find(broken.rule), std::string::npos) << s.reason();
    EXPECT_EQ(pool, nullptr);
  }
}

TEST(PricerPoolTest, ASetChangedAfterStartUpGivesNoHandle) {
  const zk::testing::DataSetCopy copy(ZK_DATA_DIR);
  std::unique_ptr<PricerPool> pool;
  ASSERT_TRUE(PricerPool::Open(copy.path(), 1, pool).ok());
  std::string why;
  zk_pricer* pooled = pool->Take(why);
  ASSERT_NE(pooled, nullptr);
  zk::testing::ChangeOneValue(copy);  // a set that passes every rule, but another
  EXPECT_EQ(pool->Take(why), nullptr);
  EXPECT_NE(why.find("changed while the service was starting"), std::string::npos) << why;
  pool->Give(pooled);  // the one of the set named is still given
  EXPECT_EQ(pool->Take(why), pooled);
  zk_pricer_free(pooled);
}

}  // namespace
}  // namespace zk::serve
