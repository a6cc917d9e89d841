/*
 * Checks how ClaimJsonReader turns a JSON claim into a fixed-width bill record, and with what
 * reason it refuses one. The fixture holds one reader and one claim for all the reads of a test,
 * so a refusal or an earlier read that left something behind would show in the next. The last test
 * counts allocations around repeated reads of the same text.
 */
#include "serve/claim_json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support/alloc_counter.h"
#include "test_support/claims.h"

namespace zk::serve {
namespace {

// The record's fields are padded to a fixed width, so the caller gives the width and the padding
// is compared too.
std::string Text(const char* p, std::size_t n) { return std::string(p, n); }

class ClaimJsonTest : public ::testing::Test {
 protected:
  Status Read(std::string_view json) { return reader_.Read(json, claim_); }
  ClaimJsonReader reader_;
  ClaimRequest claim_;
};

TEST_F(ClaimJsonTest, NamedFieldsReadAsTheirCsvCells) {
  ASSERT_TRUE(Read(R"({"bill_thru_date":"2010-06-15","bill_birth_date":"19450101","bill_height":"170.5",
                       "bill_weight":70,"bill_rev_code":"0821","bill_msa_code":"  01","bill_cbsa_code":"01",
                       "bill_provider_type":"41","explain":true})")
                  .ok());
  EXPECT_EQ(Text(claim_.bill.thru_date, 8), "20100615");
  // Nine digits with two implied decimals: "170.5" is 170.50, stored as 17050 with zeros in front.
  // The JSON number 70 becomes 7000 in the same way.
  EXPECT_EQ(Text(claim_.bill.height, 9), "000017050");
  EXPECT_EQ(Text(claim_.bill.weight, 9), "000007000");
  // Spaces in front are kept as given, while a value shorter than its field, as "01" in five
  // characters, is filled with spaces on the right.
  EXPECT_EQ(Text(claim_.bill.msa_code, 4), "  01");
  EXPECT_EQ(Text(claim_.bill.cbsa_code, 5), "01   ");
  EXPECT_TRUE(claim_.explain);
  EXPECT_EQ(claim_.bill.detail_flag[0], 'T');  // explained values are detail values
  // A field left out keeps the fresh image.
  BillRecord fresh;
  InitFreshBill(fresh);
  EXPECT_EQ(Text(claim_.bill.facility_rate, 9), Text(fresh.facility_rate, 9));
}

TEST_F(ClaimJsonTest, RecordIsTheClaimAsItStands) {
  const BillRecord paid = testing::PaidClaim();
  // The raw bytes go between JSON quotes unescaped, which works only while the record holds no
  // quote, backslash or control character.
  const std::string record(reinterpret_cast<const char*>(&paid), sizeof paid);
  ASSERT_TRUE(Read(R"({"record":")" + record + R"("})").ok());
  EXPECT_EQ(std::memcmp(&claim_.bill, &paid, sizeof paid), 0);
  EXPECT_FALSE(claim_.explain);
}

TEST_F(ClaimJsonTest, RefusesWhatIsNoClaimWithItsReason) {
  const std::string big(kMaxClaimJsonBytes + 1, ' ');
  const struct {
    std::string json;
    std::string reason;  // a part of it
  } kCases[] = {
      {"", "not JSON"},
      {"{\"bill_height\":", "not JSON"},
      {"{} {}", "not JSON"},
      {"{\"a\":[[[[[1]]]]]}", "not JSON"},
      {big, "at most 16384 bytes"},
      {"[1,2]", "a claim is a JSON object"},
      {R"({"bill_heigth":"170"})", "unknown member 'bill_heigth'"},
      {R"({"bill_spare1":"x"})", "unknown member 'bill_spare1'"},
      {R"({"pps_rtc":"00"})", "unknown member 'pps_rtc'"},
      {R"({"bill_height":170.5})", "bill_height: a number with a fraction"},
      {R"({"bill_height":1e2})", "bill_height: a number with a fraction"},
      {R"({"bill_height":-1})", "bill_height: a negative number"},
      {R"({"bill_height":true})", "bill_height: a string or a whole number"},
      {R"({"bill_rev_code":821})", "bill_rev_code: a string"},
      {R"({"bill_height":null})", "bill_height: a string or a whole number"},
      {R"({"bill_height":"170.555"})", "bill_height: 3 decimals (the field has 2)"},
      {R"({"bill_height":"1,70"})", "bill_height: not a number"},
      {R"({"bill_rev_code":"08210"})", "bill_rev_code: 5 characters (the field has 4)"},
      {R"({"bill_rev_code":"08\t1"})", "bill_rev_code: byte 0x09 at position 3"},
      {R"({"bill_rev_code":"08\u00e91"})", "bill_rev_code: byte 0xC3 at position 3"},
      {R"({"explain":"yes"})", "explain: true or false"},
      {R"({"record":"short"})", "record: wrong length: 5 characters"},
      {R"({"record":12})", "record: a string"},
      {R"({"record":")" + std::string(123, '0') + R"(","bill_height":"1"})", "not both"},
  };
  for (const auto& c : kCases) {
    const Status s = Read(c.json);
    ASSERT_FALSE(s.ok()) << c.json;
    EXPECT_NE(s.reason().find(c.reason), std::string::npos) << c.json << " -> " << s.reason();
  }
  // The reader goes on reading after a refusal.
  EXPECT_TRUE(Read(R"({"bill_height":"1"})").ok());
}

TEST_F(ClaimJsonTest, ReadingAClaimAllocatesNothing) {
  const std::string json = R"({"bill_thru_date":"20100615","bill_height":"170.00","bill_weight":70,)"
                           R"("bill_rev_code":"0821","explain":true})";
  // A first read outside the count, so that whatever the reader sets up once is not charged to the
  // reads below.
  ASSERT_TRUE(Read(json).ok());
  const std::uint64_t before = testing::AllocationCount();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(Read(json).ok());
  EXPECT_EQ(testing::AllocationCount(), before);
}

}  // namespace
}  // namespace zk::serve
