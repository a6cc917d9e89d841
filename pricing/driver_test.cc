// The driver over stand-in calculators that record what they were lent:
// the windows, the order of the screening checks, the rate on the bill,
// the rate data handed on and kept between claims, and a calculator that
// cannot be bound.
#include "pricing/driver.h"
#include "test_support/claims.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>

namespace zk {
namespace {

std::string Text(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

// What the last stand-in calculator saw.
struct CalcCall {
  int calc = -1;
  char* bill = nullptr;
  char* pps = nullptr;
  char* msa = nullptr;
  char* cbsa = nullptr;
  std::string msa_seen, cbsa_seen;
};
CalcCall g_call;
int g_bind_calls = 0;
int g_unbindable = -1;  // the calculator the binder cannot find

constexpr char kStubIds[kCalcCount][6] = {"S06.2", "S07.0", "S07.1", "S08.0", "S09.1", "S10.0"};

template <int Calc>
int StubCalc(char* bill, char* pps, char* msa, char* cbsa) {
  g_call = {Calc, bill, pps, msa, cbsa, Text(msa, sizeof(MsaRateData)), Text(cbsa, sizeof(CbsaWageData))};
  std::memcpy(pps + ZK_PPS_CALC_VERSION_OFF, kStubIds[Calc], 5);
  return 0;
}
constexpr CalcEntry kStubs[kCalcCount] = {&StubCalc<0>, &StubCalc<1>, &StubCalc<2>,
                                          &StubCalc<3>, &StubCalc<4>, &StubCalc<5>};

Status StubBinder(int calc, CalcEntry& entry) {
  ++g_bind_calls;
  if (calc == g_unbindable) return Status::Error(std::string("no stand-in for ") + kCalcNameTable[calc]);
  entry = kStubs[calc];
  return Status::Ok();
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_call = {};
    g_bind_calls = 0;
    g_unbindable = -1;
  }

  // A claim every check of the driver passes for any through date.
  static BillRecord Claim(const char* thru_date, const char* msa = "  01", const char* cbsa = "   01") {
    return testing::PaidClaim(thru_date).BirthDate("19500101").MsaCode(msa).CbsaCode(cbsa);
  }

  // Prices and checks that the driver itself never changed the claim.
  int Price(BillRecord& bill) {
    const BillRecord before = bill;
    std::memset(&pps_, '#', sizeof pps_);
    const int status = driver_.Price(bill, pps_);
    EXPECT_EQ(Text(&bill, sizeof bill), Text(&before, sizeof before));
    return status;
  }
  std::string Rtc() const { return Text(pps_.rtc, 2); }
  std::string Version() const { return Text(pps_.calc_version, 5); }
  std::string Msa() const { return Text(&driver_.msa_rate_data(), sizeof(MsaRateData)); }
  std::string Cbsa() const { return Text(&driver_.cbsa_wage_data(), sizeof(CbsaWageData)); }

  // The result a claim stopped by the driver comes back with.
  static std::string StoppedImage(const char* rtc) {
    std::string image(kInitialPpsImage, ZK_PPS_RECORD_SIZE);
    image.replace(0, 2, rtc);
    image.replace(ZK_PPS_CALC_VERSION_OFF, 5, "D10.0");
    return image;
  }

  Driver driver_{&StubBinder};
  PpsRecord pps_;
};

struct WindowCase {
  const char* thru_date;
  int want_calc;  // -1: the driver refuses the claim with "98"
};

const WindowCase kWindowCases[] = {
    {"20051231", -1}, {"20060101", 0}, {"20061231", 0}, {"20070101", 1}, {"20070331", 1},
    {"20070401", 2},  {"20071231", 2}, {"20080101", 3}, {"20081231", 3}, {"20090101", 4},
    {"20091231", 4},  {"20100101", 5}, {"20101231", 5}, {"20110101", -1}, {"99991231", -1},
    // Not calendar dates: the first window, newest first, whose limits
    // enclose the text. Month 13 of 2006 lies above "20061231", so the
    // 07.0 window takes it before the 06.2 window is tested.
    {"20061340", 1}, {"20061299", 1}, {"20061231", 0}, {"20070340", 2}, {"20070399", 2},
    {"20071299", 3}, {"20079999", 3}, {"20089999", 4}, {"20091232", 5}, {"20100000", 5},
    {"20109999", 5}, {"20060000", -1},
    // Not digits, or before 2006.
    {"        ", -1}, {"2007010A", -1}, {"2007A101", -1}, {"2006010 ", -1}, {"00000000", -1},
    {"20060100", -1}, {"\xff\xff\xff\xff\xff\xff\xff\xff", -1},
};

class DriverWindowTest : public DriverTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(DriverWindowTest, CallsTheCalculatorOfTheWindow) {
  const WindowCase& c = GetParam();
  BillRecord bill = Claim(c.thru_date);
  EXPECT_EQ(Price(bill), ZK_STATUS_OK);
  EXPECT_EQ(g_call.calc, c.want_calc);
  if (c.want_calc < 0) {
    EXPECT_EQ(Text(&pps_, sizeof pps_), StoppedImage("98"));
  } else {
    EXPECT_EQ(Version(), kStubIds[c.want_calc]);
    // The caller's records are lent on as they are, with the driver's own.
    EXPECT_EQ(g_call.bill, reinterpret_cast<char*>(&bill));
    EXPECT_EQ(g_call.pps, reinterpret_cast<char*>(&pps_));
    EXPECT_EQ(g_call.msa, reinterpret_cast<const char*>(&driver_.msa_rate_data()));
    EXPECT_EQ(g_call.cbsa, reinterpret_cast<const char*>(&driver_.cbsa_wage_data()));
  }
}

// "20061340" -> "Thru20061340"; bytes other than digits and letters -> "_".
std::string WindowCaseName(const ::testing::TestParamInfo<WindowCase>& info) {
  std::string name = "Thru";
  for (int i = 0; i < 8; ++i) {
    const char c = info.param.thru_date[i];
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Windows, DriverWindowTest, ::testing::ValuesIn(kWindowCases), WindowCaseName);

struct ScreenCase {
  const char* name;
  const char* thru_date;
  const char* msa;
  const char* cbsa;
  const char* facility_rate;
  const char* want_rtc;
  int want_calc;
};

const ScreenCase kScreenCases[] = {
    // The through date comes before everything.
    {"BadDateBeatsRateOnBill", "2006013X", "  01", "   01", "000000001", "98", -1},
    {"BadDateBeatsBadRate", "20051231", "    ", "     ", "ABCDEFGHI", "98", -1},
    // Then the facility rate's digits, then a rate carried on the bill.
    {"RateWithSpaceRefused", "20070101", "  01", "   01", "00000001 ", "50", -1},
    {"RateWithSpaceIn2010", "20100101", "  01", "   01", " 00000000", "50", -1},
    {"RateOnBillNoMsaNeeded", "20080101", "    ", "99999", "000000001", "01", -1},
    {"RateOnBillUnknownCodes", "20070101", "9999", "     ", "000012345", "01", -1},
    {"RateOnBillAfter2010", "20110101", "  01", "   01", "000012345", "01", -1},
    // The MSA code matters up to 2008 only.
    {"BlankMsaIn2008", "20081231", "    ", "   01", "000000000", "50", -1},
    {"BlankMsaIn2009", "20090101", "    ", "   01", "000000000", "00", 4},
    {"GarbageMsaIn2009", "20090101", "\x01ZZ\xff", "   01", "000000000", "00", 4},
    {"UnknownMsaIn2008", "20080101", "9999", "   01", "000000000", "60", -1},
    // The CBSA lookup runs after an MSA failure and its code wins.
    {"UnknownBothIn2007", "20070101", "9999", "99999", "000000000", "61", -1},
    {"UnknownMsaRuledCbsa", "20061231", "9999", "42680", "000000000", "62", -1},
    {"BlankCbsaRefused", "20090615", "    ", "     ", "000000000", "61", -1},
    {"NoRowYetRefused", "20090601", "  01", "16020", "000000000", "62", -1},
    // The lookups run before the last window check.
    {"After2010UnknownCbsa", "20110101", "  01", "99999", "000000000", "61", -1},
    {"After2010KnownCbsa", "20110101", "  01", "   01", "000000000", "98", -1},
};

class DriverScreenTest : public DriverTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(DriverScreenTest, FirstFailingCheckDecides) {
  const ScreenCase& c = GetParam();
  BillRecord bill = Claim(c.thru_date, c.msa, c.cbsa);
  std::memcpy(bill.facility_rate, c.facility_rate, 9);
  EXPECT_EQ(Price(bill), ZK_STATUS_OK);
  EXPECT_EQ(g_call.calc, c.want_calc);
  if (c.want_calc >= 0) {
    EXPECT_EQ(Rtc(), c.want_rtc);
  } else if (std::string(c.want_rtc) == "01") {
    std::string want = StoppedImage("01");
    want.replace(ZK_PPS_COMPOSITE_RATE_OFF, 9, c.facility_rate);
    EXPECT_EQ(Text(&pps_, sizeof pps_), want);
  } else {
    EXPECT_EQ(Text(&pps_, sizeof pps_), StoppedImage(c.want_rtc));
  }
}

INSTANTIATE_TEST_SUITE_P(Screening, DriverScreenTest, ::testing::ValuesIn(kScreenCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(DriverTest, RateOnBillIgnoresEveryOtherField) {
  BillRecord bill;
  std::memset(&bill, '\xff', sizeof bill);
  std::memcpy(bill.thru_date, "20070401", 8);
  std::memcpy(bill.facility_rate, "000000001", 9);
  Price(bill);
  EXPECT_EQ(Rtc(), "01");
  EXPECT_EQ(Text(pps_.composite_rate, 9), "000000001");
  EXPECT_EQ(Version(), "D10.0");
  EXPECT_EQ(g_call.calc, -1);
  EXPECT_EQ(g_bind_calls, 0);
}

// The rate records live on between claims: fields a claim does not rewrite
// keep an earlier claim's values.
TEST_F(DriverTest, RateRecordsKeepWhatAClaimDoesNotRewrite) {
  struct Step {
    const char* name;
    const char* thru_date;
    const char* msa;
    const char* cbsa;
    char special_ind;
    const char* special_index;
    const char* want_rtc;
    const char* want_msa;
    const char* want_cbsa;
  } steps[] = {
      {"Start", nullptr, nullptr, nullptr, ' ', nullptr, nullptr,
       "                        ", "                   "},
      {"Priced2007", "20070315", "  01", "   01", ' ', "000000", "00",
       "    20050401012757012318", "     20070101008423"},
      {"Priced2009ZeroesMsaRatesKeepsDate", "20090615", "    ", "   02", ' ', "000000", "00",
       "    20050401000000000000", "     20090101012572"},
      {"MsaFailureKeepsMsaCbsaStillLooked", "20080101", "9999", "   01", ' ', "000000", "60",
       "    20050401000000000000", "     20080101007951"},
      {"SpecialIndexKeepsCbsaDate", "20100101", "    ", "99999", '1', "011111", "00",
       "    20050401000000000000", "     20080101011111"},
      {"CbsaRefusedKeepsCbsaMsaUpdated", "20070101", "  03", "16020", ' ', "000000", "62",
       "    20050401012868012435", "     20080101011111"},
      {"UnknownCbsaKeepsCbsa", "20060101", "  02", "00000", ' ', "000000", "61",
       "    20050401014635014635", "     20080101011111"},
      {"DateRefusedTouchesNothing", "20051231", "  01", "   01", ' ', "000000", "98",
       "    20050401014635014635", "     20080101011111"},
      {"RateOnBillTouchesNothing", "20090101", "  01", "   01", ' ', "000000", "01",
       "    20050401014635014635", "     20080101011111"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.thru_date != nullptr) {
      BillRecord bill = Claim(s.thru_date, s.msa, s.cbsa);
      bill.special_pmt_ind[0] = s.special_ind;
      std::memcpy(bill.special_wage_index, s.special_index, 6);
      if (std::string(s.want_rtc) == "01") std::memcpy(bill.facility_rate, "000010000", 9);
      Price(bill);
      EXPECT_EQ(Rtc(), s.want_rtc);
      if (Rtc() == "00") {
        // The calculator saw the records as they are now.
        EXPECT_EQ(g_call.msa_seen, s.want_msa);
        EXPECT_EQ(g_call.cbsa_seen, s.want_cbsa);
      }
    }
    EXPECT_EQ(Msa(), s.want_msa);
    EXPECT_EQ(Cbsa(), s.want_cbsa);
  }
}

TEST_F(DriverTest, DriversKeepTheirOwnRateRecords) {
  Driver other{&StubBinder};
  BillRecord a = Claim("20070315", "  01", "   01");
  BillRecord b = Claim("20100101", "    ", "   02");
  Price(a);
  other.Price(b, pps_);
  EXPECT_EQ(Msa(), "    20050401012757012318");
  EXPECT_EQ(Cbsa(), "     20070101008423");
  EXPECT_EQ(Text(&other.msa_rate_data(), 24), "            000000000000");
  EXPECT_EQ(Text(&other.cbsa_wage_data(), 19), "     20100101012343");
}

TEST_F(DriverTest, CalculatorIsBoundOnceOnItsFirstClaim) {
  for (const char* date : {"20100101", "20100601", "20101231", "20090101", "20100202"}) {
    BillRecord bill = Claim(date);
    Price(bill);
  }
  EXPECT_EQ(g_bind_calls, 2);  // ZKCAL100 and ZKCAL091, once each
}

TEST_F(DriverTest, UnbindableCalculatorIsNotPaidAndSaysWhy) {
  g_unbindable = 5;
  BillRecord bill = Claim("20100101");
  EXPECT_EQ(Price(bill), ZK_STATUS_CALC_UNAVAILABLE);
  EXPECT_EQ(Text(&pps_, sizeof pps_), StoppedImage("97"));
  EXPECT_STREQ(driver_.last_error(), "no stand-in for ZKCAL100");
  EXPECT_EQ(g_call.calc, -1);

  // Another window still works, and clears the reason.
  bill = Claim("20090101");
  EXPECT_EQ(Price(bill), ZK_STATUS_OK);
  EXPECT_STREQ(driver_.last_error(), "");

  // The failure is not kept: once the calculator can be found, it is.
  bill = Claim("20100101");
  EXPECT_EQ(Price(bill), ZK_STATUS_CALC_UNAVAILABLE);
  g_unbindable = -1;
  bill = Claim("20100101");
  EXPECT_EQ(Price(bill), ZK_STATUS_OK);
  EXPECT_EQ(Version(), "S10.0");
  EXPECT_STREQ(driver_.last_error(), "");
}

TEST_F(DriverTest, LongReasonIsCutToTheLastErrorSize) {
  Driver driver{[](int, CalcEntry&) { return Status::Error("cannot load " + std::string(2 * kLastErrorSize, 'x')); }};
  BillRecord bill = Claim("20100101");
  PpsRecord pps;
  EXPECT_EQ(driver.Price(bill, pps), ZK_STATUS_CALC_UNAVAILABLE);
  EXPECT_EQ(std::string(driver.last_error()), "cannot load " + std::string(kLastErrorSize - 1 - 12, 'x'));
}

TEST_F(DriverTest, UnbindableCalculatorMattersOnlyForClaimsThatReachIt) {
  g_unbindable = 0;
  BillRecord bill = Claim("20060101", "9999");
  EXPECT_EQ(Price(bill), ZK_STATUS_OK);
  EXPECT_EQ(Rtc(), "60");
  EXPECT_EQ(g_bind_calls, 0);
}

// Any bytes in the claim and the result: a driver code or a calculator
// call, never a crash, and a fully initialised result when the driver
// decides.
TEST_F(DriverTest, ArbitraryBytesGiveAReturnCode) {
  std::mt19937 rng(1231);
  const char* dates[] = {"20060101", "20070331", "20081231", "20091231", "20101231", "20110101"};
  for (int n = 0; n < 200000; ++n) {
    BillRecord bill;
    auto* bytes = reinterpret_cast<unsigned char*>(&bill);
    for (std::size_t i = 0; i < sizeof bill; ++i) bytes[i] = static_cast<unsigned char>(rng());
    if (n % 2) std::memcpy(bill.thru_date, dates[rng() % 6], 8);
    if (n % 4) std::memcpy(bill.facility_rate, "000000000", 9);
    g_call = {};
    const int status = driver_.Price(bill, pps_);
    ASSERT_EQ(status, ZK_STATUS_OK);
    const std::string rtc = Rtc();
    if (g_call.calc >= 0) {
      ASSERT_EQ(rtc, "00");
      continue;
    }
    ASSERT_TRUE(rtc == "98" || rtc == "50" || rtc == "01" || rtc == "60" || rtc == "61" || rtc == "62")
        << rtc;
    std::string want = StoppedImage(rtc.c_str());
    if (rtc == "01") want.replace(ZK_PPS_COMPOSITE_RATE_OFF, 9, Text(bill.facility_rate, 9));
    ASSERT_EQ(Text(&pps_, sizeof pps_), want);
  }
}

}  // namespace
}  // namespace zk
