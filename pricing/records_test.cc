/*
 * Compares the initial claim and result images with the expected runs of spaces and zeros, then
 * checks through named fields that the Init functions put those characters where the record
 * layouts expect them.
 */
#include "pricing/records.h"

#include <gtest/gtest.h>

#include <string>

#include "pricing/digits.h"

namespace zk {
namespace {

TEST(RecordsTest, FreshClaimImage) {
  // The explicit length leaves out the literal's terminator. The five runs below, 6 + 34 + 48 + 15
  // + 20, cover all 123 characters.
  std::string image(kFreshBillImage, ZK_BILL_RECORD_SIZE);
  EXPECT_EQ(image.substr(0, 6), std::string(6, ' '));
  EXPECT_EQ(image.substr(6, 34), std::string(34, '0'));
  EXPECT_EQ(image.substr(40, 48), std::string(48, ' '));
  EXPECT_EQ(image.substr(88, 15), std::string(15, '0'));
  EXPECT_EQ(image.substr(103, 20), std::string(20, ' '));
  BillRecord bill;
  InitFreshBill(bill);
  // This field and special_wage_index together fill the zero run at 88-102.
  EXPECT_TRUE(AllChar(bill.facility_rate, '0'));
  EXPECT_TRUE(AllChar(bill.special_wage_index, '0'));
  EXPECT_TRUE(Equals(bill.special_pmt_ind, " "));
}

TEST(RecordsTest, InitialResultImage) {
  PpsRecord pps;
  InitPps(pps);
  EXPECT_TRUE(Equals(pps.rtc, "00"));
  EXPECT_TRUE(AllChar(pps.calc_version, ' '));
  EXPECT_TRUE(AllChar(pps.composite_rate, '0'));
  EXPECT_TRUE(AllChar(pps.wage_adj_rate, '0'));
  EXPECT_TRUE(AllChar(pps.detail_labor_share, ' '));
  EXPECT_TRUE(AllChar(pps.budget_neutrality, '0'));
  EXPECT_TRUE(AllChar(pps.age_factor, '0'));
  EXPECT_TRUE(AllChar(pps.spare2, ' '));
  // The last field of the record, so the blank tail is checked to its end.
  EXPECT_TRUE(AllChar(pps.detail_cbsa_share, ' '));
}

}  // namespace
}  // namespace zk
