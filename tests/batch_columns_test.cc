// zk_batch_price_columns of libZKDRV100: claims made of field columns are
// the records zk_pricer_price would be given, values that cannot be their
// field refuse their row, and the result columns hold the priced records'
// fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pricing/records.h"
#include "test_support/alloc_counter.h"
#include "tools/claim_mix.h"
#include "zkpps.h"

namespace {

struct Handle {
  zk_pricer* p = zk_pricer_new();
  ~Handle() { zk_pricer_free(p); }
};

zk_claim_column Column(unsigned offset, int type, const void* values) {
  zk_claim_column c{};
  c.offset = offset;
  c.type = type;
  c.values = values;
  return c;
}

// The claim one input column makes of one value: the field's characters,
// or "refused".
template <typename T>
std::string Made(zk_claim_column c, unsigned width, T value, const unsigned char* missing = nullptr) {
  Handle h;
  c.values = &value;
  c.missing = missing;
  std::string made(ZK_BILL_RECORD_SIZE, '?');
  zk_result_column out{};
  out.record = ZK_RECORD_CLAIM;
  out.offset = c.offset;
  out.type = ZK_RESULT_BYTES;
  out.values = made.data();
  int refused = 7;
  EXPECT_EQ(zk_batch_price_columns(h.p, 1, &c, 1, &out, 1, &refused), ZK_STATUS_OK);
  return refused == 0 ? "refused" : made.substr(0, width);
}

TEST(BatchColumns, IntegersAndFloatsBecomeTheFieldsDigitsOrRefuseTheRow) {
  auto with = [](unsigned offset, int type, int places, int digits) {
    zk_claim_column c = Column(offset, type, nullptr);
    c.places = places;
    c.digits = digits;
    return c;
  };
  const zk_claim_column height = with(ZK_BILL_HEIGHT_OFF, ZK_COLUMN_INT64, 2, ZK_DIGITS_NUMBER);
  const zk_claim_column date = with(ZK_BILL_THRU_DATE_OFF, ZK_COLUMN_INT64, 0, ZK_DIGITS_FULL);
  const zk_claim_column rev = with(ZK_BILL_REV_CODE_OFF, ZK_COLUMN_INT64, 0, ZK_DIGITS_FULL);
  const zk_claim_column hemo = with(ZK_BILL_DETAIL_HEMO_CAPD_OFF, ZK_COLUMN_INT64, 0, ZK_DIGITS_TEXT);
  const zk_claim_column weight = with(ZK_BILL_WEIGHT_OFF, ZK_COLUMN_FLOAT64, 2, ZK_DIGITS_NUMBER);
  const zk_claim_column cbsa = with(ZK_BILL_CBSA_CODE_OFF, ZK_COLUMN_FLOAT64, 0, ZK_DIGITS_FULL);
  const struct {
    zk_claim_column column;
    unsigned width;
    long long integer;
    const char* want;
  } integers[] = {
      {height, 9, 170, "000017000"},
      {height, 9, 9999999, "999999900"},
      {height, 9, 10000000, "refused"},  // one integer digit too many
      {height, 9, -1, "refused"},
      {height, 9, std::numeric_limits<long long>::max(), "refused"},
      {date, 8, 20100615, "20100615"},
      {date, 8, 2010061, "refused"},
      {rev, 4, 821, "refused"},  // "0821" that lost its zero
      {rev, 4, 1821, "1821"},
      {hemo, 8, 42, "42      "},
      {hemo, 8, 0, "0       "},
      {hemo, 8, 123456789, "refused"},
  };
  for (const auto& t : integers) EXPECT_EQ(Made(t.column, t.width, t.integer), t.want) << t.integer;
  const struct {
    zk_claim_column column;
    unsigned width;
    double value;
    const char* want;
  } floats[] = {
      {weight, 9, 70.25, "000007025"},
      {weight, 9, 0.1 + 0.2, "000000030"},  // whole within 1e-9 once times 100
      {weight, 9, 70.125, "refused"},
      {weight, 9, -0.5, "refused"},
      {weight, 9, INFINITY, "refused"},
      {weight, 9, NAN, "000000000"},  // missing: the fresh claim's zeros stay
      {cbsa, 5, 10180.0, "10180"},
      {cbsa, 5, 1.0, "refused"},
  };
  for (const auto& t : floats) EXPECT_EQ(Made(t.column, t.width, t.value), t.want) << t.value;
  const unsigned char missing = 1;
  EXPECT_EQ(Made(date, 8, 2010061LL, &missing), "00000000");
}

TEST(BatchColumns, PricedRowsAreTheRecordsPricedOneAfterTheOther) {
  constexpr std::size_t kRows = 1500;  // several chunks, the last one short
  zk::tools::ClaimMix mix(5);
  std::vector<zk::BillRecord> bills(kRows);
  for (zk::BillRecord& b : bills) mix.Next(b);
  // Every field but the spares, read in place from the records; the rate
  // of every seventh row refused by its code.
  std::vector<long long> codes(kRows);
  for (std::size_t i = 0; i < kRows; ++i) codes[i] = i % 7 == 3 ? ZK_COLUMN_REFUSED : static_cast<long long>(i);
  const unsigned offsets[] = {ZK_BILL_COND_CODE_OFF, ZK_BILL_REV_CODE_OFF, ZK_BILL_HEIGHT_OFF,
                              ZK_BILL_WEIGHT_OFF, ZK_BILL_THRU_DATE_OFF, ZK_BILL_BIRTH_DATE_OFF,
                              ZK_BILL_MSA_CODE_OFF, ZK_BILL_CBSA_CODE_OFF, ZK_BILL_SPECIAL_PMT_IND_OFF,
                              ZK_BILL_PROVIDER_TYPE_OFF, ZK_BILL_SPECIAL_WAGE_INDEX_OFF,
                              ZK_BILL_FACILITY_RATE_OFF, ZK_BILL_DETAIL_FLAG_OFF};
  std::vector<zk_claim_column> in;
  for (unsigned offset : offsets) {
    zk_claim_column c = Column(offset, ZK_COLUMN_BYTES, reinterpret_cast<const char*>(bills.data()) + offset);
    c.stride = ZK_BILL_RECORD_SIZE;
    if (offset == ZK_BILL_FACILITY_RATE_OFF) {
      c.codes = codes.data();
      c.count = kRows;
    }
    in.push_back(c);
  }
  std::vector<char> rtc_texts(kRows * ZK_PPS_RTC_LEN), thru(kRows * ZK_BILL_THRU_DATE_LEN);
  std::vector<int> rtc_codes(kRows);
  std::vector<long long> rates(kRows);
  std::vector<unsigned char> rate_missing(kRows);
  zk_result_column out[3] = {};
  out[0] = {ZK_RECORD_PPS, ZK_PPS_RTC_OFF, ZK_RESULT_CODES, 0, rtc_texts.data(), rtc_codes.data(), nullptr, 0};
  out[1] = {ZK_RECORD_PPS, ZK_PPS_COMPOSITE_RATE_OFF, ZK_RESULT_INT64, 1, rates.data(), nullptr,
            rate_missing.data(), 0};
  out[2] = {ZK_RECORD_BILL, ZK_BILL_THRU_DATE_OFF, ZK_RESULT_BYTES, 0, thru.data(), nullptr, nullptr, 0};
  std::vector<int> refused(kRows);
  Handle h;
  ASSERT_EQ(zk_batch_price_columns(h.p, kRows, in.data(), in.size(), out, 3, refused.data()), ZK_STATUS_OK);

  Handle one;  // the same claims, but the refused, through zk_pricer_price
  std::size_t paid = 0;
  for (std::size_t i = 0; i < kRows; ++i) {
    if (i % 7 == 3) {
      EXPECT_EQ(refused[i], 11) << i;  // the facility rate's column
      EXPECT_EQ(rtc_codes[i], -1);
      EXPECT_EQ(rate_missing[i], 1);
      EXPECT_EQ(std::string(&thru[i * 8], 8), "        ");
      continue;
    }
    zk::BillRecord bill = bills[i];
    zk::PpsRecord pps;
    zk_pricer_price(one.p, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
    ASSERT_EQ(refused[i], -1) << i;
    ASSERT_GE(rtc_codes[i], 0);
    ASSERT_LT(static_cast<std::size_t>(rtc_codes[i]), out[0].distinct);
    EXPECT_EQ(std::string(&rtc_texts[static_cast<std::size_t>(rtc_codes[i]) * 2], 2), std::string(pps.rtc, 2));
    const bool is_paid = std::string(pps.rtc, 2) < "50";
    paid += is_paid;
    EXPECT_EQ(rate_missing[i], is_paid ? 0 : 1) << i;
    if (is_paid) {
      EXPECT_EQ(rates[i], std::stoll(std::string(pps.composite_rate, 9))) << i;
    }
    EXPECT_EQ(std::string(&thru[i * 8], 8), std::string(bill.thru_date, 8));
  }
  EXPECT_GT(paid, 0u);
  EXPECT_LT(paid, kRows);

  // A later call of the same shape on the thread allocates nothing.
  const std::uint64_t before = zk::testing::AllocationCount();
  ASSERT_EQ(zk_batch_price_columns(h.p, kRows, in.data(), in.size(), out, 3, refused.data()), ZK_STATUS_OK);
  EXPECT_EQ(zk::testing::AllocationCount(), before);
}

// A CODES column of many distinct texts (its table grows several times
// on the way): every row's code is its own text's, no text twice.
TEST(BatchColumns, CodesOfManyDistinctTextsAreEachTextsOwn) {
  constexpr std::size_t kRows = 3000;
  std::vector<std::string> dates(kRows);
  std::string column;
  for (std::size_t i = 0; i < kRows; ++i) {
    // Runs of two equal texts, the next text far from the last.
    dates[i] = std::to_string(19000101 + (i / 2 * 7919) % 1700);
    column += dates[i];
  }
  zk_claim_column in = Column(ZK_BILL_BIRTH_DATE_OFF, ZK_COLUMN_BYTES, column.data());
  std::vector<char> texts(kRows * ZK_BILL_BIRTH_DATE_LEN);
  std::vector<int> codes(kRows), refused(kRows);
  zk_result_column out{};
  out.record = ZK_RECORD_CLAIM;
  out.offset = ZK_BILL_BIRTH_DATE_OFF;
  out.type = ZK_RESULT_CODES;
  out.values = texts.data();
  out.codes = codes.data();
  Handle h;
  ASSERT_EQ(zk_batch_price_columns(h.p, kRows, &in, 1, &out, 1, refused.data()), ZK_STATUS_OK);
  ASSERT_EQ(out.distinct, kRows / 2);
  std::vector<std::string> distinct(out.distinct);
  for (std::size_t k = 0; k < out.distinct; ++k) distinct[k].assign(&texts[k * 8], 8);
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::adjacent_find(distinct.begin(), distinct.end()), distinct.end());
  for (std::size_t i = 0; i < kRows; ++i) {
    ASSERT_GE(codes[i], 0);
    ASSERT_LT(static_cast<std::size_t>(codes[i]), out.distinct);
    EXPECT_EQ(std::string(&texts[static_cast<std::size_t>(codes[i]) * 8], 8), dates[i]) << i;
  }
}

TEST(BatchColumns, ASpecialIndexSetsTheIndicatorUnlessAColumnGivesIt) {
  const char index[2][6] = {{'0', '1', '0', '3', '1', '2'}, {'0', '1', '0', '3', '1', '2'}};
  const char indicator[1] = {' '};
  const long long indicator_codes[2] = {ZK_COLUMN_MISSING, 0};
  zk_claim_column in[2] = {Column(ZK_BILL_SPECIAL_WAGE_INDEX_OFF, ZK_COLUMN_BYTES, index),
                           Column(ZK_BILL_SPECIAL_PMT_IND_OFF, ZK_COLUMN_BYTES, indicator)};
  in[1].codes = indicator_codes;
  in[1].count = 1;
  char made[2] = {};
  zk_result_column out = {ZK_RECORD_CLAIM, ZK_BILL_SPECIAL_PMT_IND_OFF, ZK_RESULT_BYTES, 0, made, nullptr, nullptr, 0};
  int refused[2];
  Handle h;
  ASSERT_EQ(zk_batch_price_columns(h.p, 2, in, 2, &out, 1, refused), ZK_STATUS_OK);
  EXPECT_EQ(std::string(made, 2), "1 ");
}

TEST(BatchColumns, BadArgumentsTouchNothing) {
  Handle h;
  const long long value = 20100615;
  int refused[1] = {42};
  long long rates[1] = {42};
  unsigned char missing[1] = {42};
  const zk_claim_column good = Column(ZK_BILL_THRU_DATE_OFF, ZK_COLUMN_INT64, &value);
  const zk_result_column rate = {ZK_RECORD_PPS, ZK_PPS_COMPOSITE_RATE_OFF, ZK_RESULT_INT64, 0, rates, nullptr,
                                 missing, 0};
  auto in_with = [&](auto change) {
    zk_claim_column c = good;
    change(c);
    return c;
  };
  auto out_with = [&](auto change) {
    zk_result_column c = rate;
    change(c);
    return c;
  };
  const zk_claim_column bad_in[] = {
      in_with([](zk_claim_column& c) { c.offset = ZK_BILL_SPARE2_OFF; }),
      in_with([](zk_claim_column& c) { c.offset = ZK_BILL_THRU_DATE_OFF + 1; }),
      in_with([](zk_claim_column& c) { c.type = 9; }),
      in_with([](zk_claim_column& c) { c.places = 19; }),
      in_with([](zk_claim_column& c) { c.digits = 3; }),
      in_with([](zk_claim_column& c) { c.values = nullptr; }),
      in_with([](zk_claim_column& c) { c.type = ZK_COLUMN_BYTES, c.stride = 7; }),
  };
  for (const zk_claim_column& c : bad_in)
    EXPECT_EQ(zk_batch_price_columns(h.p, 1, &c, 1, nullptr, 0, refused), ZK_STATUS_BAD_ARGUMENT);
  const zk_result_column bad_out[] = {
      out_with([](zk_result_column& c) { c.record = 3; }),
      out_with([](zk_result_column& c) { c.offset = ZK_PPS_SPARE2_OFF; }),
      out_with([](zk_result_column& c) { c.type = ZK_RESULT_CODES; }),  // no codes array
      out_with([](zk_result_column& c) { c.missing = nullptr; }),
  };
  for (zk_result_column c : bad_out)
    EXPECT_EQ(zk_batch_price_columns(h.p, 1, &good, 1, &c, 1, refused), ZK_STATUS_BAD_ARGUMENT);
  zk_result_column c = rate;
  EXPECT_EQ(zk_batch_price_columns(nullptr, 1, &good, 1, &c, 1, refused), ZK_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(zk_batch_price_columns(h.p, 1, &good, 1, &c, 1, nullptr), ZK_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(zk_batch_price_columns(h.p, 1, nullptr, 1, &c, 1, refused), ZK_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(zk_batch_price_columns(h.p, std::size_t{1} << 31, &good, 1, &c, 1, refused), ZK_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(refused[0], 42);
  EXPECT_EQ(rates[0], 42);
  EXPECT_EQ(missing[0], 42);
}

}  // namespace
