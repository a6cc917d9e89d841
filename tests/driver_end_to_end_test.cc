// Claims priced end to end through ZKDRV100 with the real calculators and
// the built-in wage-area tables. Built twice: against libZKDRV100.so, which
// loads the calculator libraries (ZK_BUILTIN 0), and against the static
// driver with the calculators built in (ZK_BUILTIN 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pricing/records.h"
#include "pricing/return_codes.h"
#include "test_support/alloc_counter.h"
#include "test_support/claims.h"
#include "zkpps.h"

#if ZK_BUILTIN
#include "pricing/builtin_calcs.h"
#include "pricing/driver.h"
#endif

namespace zk {
namespace {

// Record fields have a fixed width and no NUL at the end, so the length has to be given.
std::string Text(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

// The parts of a claim that the tests vary. The defaults describe an adult in MSA "  01" and CBSA
// "   01", so a test need only give the date and what differs.
struct ClaimFields {
  const char* thru_date;
  const char* provider_type = "41";
  const char* msa = "  01";
  const char* cbsa = "   01";
  const char* special_index = nullptr;  // sets the indicator "1"
  const char* birth_date = "19450101";
  const char* height = "000017000";
  const char* weight = "000007000";
  const char* cond_code = "  ";
  const char* rev_code = "0821";
  // Turns on the detail flag 'T', which the cases that check PPS-DETAIL-WAGE-INDEX need.
  bool detail = false;
};

// Turns the fields into a claim record through the builder.
BillRecord Claim(const ClaimFields& s) {
  testing::ClaimBuilder c;
  c.CondCode(s.cond_code).RevCode(s.rev_code).Height(s.height).Weight(s.weight);
  c.ThruDate(s.thru_date).BirthDate(s.birth_date).MsaCode(s.msa).CbsaCode(s.cbsa).ProviderType(s.provider_type);
  // Left alone when null, because setting an index also sets the indicator that makes the claim's
  // own index win over the CBSA table.
  if (s.special_index != nullptr) c.WithSpecialWageIndex(s.special_index);
  if (s.detail) c.DetailFlag('T');
  return c;
}

// Goes through the process-wide entry. Both records are written to: the claim gets its facility
// rate back, so a caller that wants the claim unchanged must pass a copy.
int Price(BillRecord& bill, PpsRecord& pps) {
  return ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
}

// The worked examples of each rate year, with the wage-area data looked up
// by the driver: MSA "  01" (127.57 / 123.18) and either a special wage
// index of 1.0000 or CBSA "   01" from the tables.
ClaimFields Child(const char* thru_date, const char* provider_type, const char* special_index) {
  // A null special_index leaves the wage index to the CBSA table.
  ClaimFields s{thru_date};
  s.provider_type = provider_type;
  s.special_index = special_index;
  s.birth_date = "19960101";  // age 10 to 12: age factor 1.620, no BSA or BMI factor
  s.height = "000014000";
  s.weight = "000003500";
  return s;
}
// The default birth date makes the patient 65 on this date, and the fixed index keeps the wage
// tables out of the result.
ClaimFields Adult2010(const char* cond_code, const char* rev_code) {
  ClaimFields s{"20100615"};
  s.special_index = "010000";
  s.cond_code = cond_code;
  s.rev_code = rev_code;
  return s;
}

// One worked example: the claim, the calculator that must price it, and the two rates it must
// give.
struct PaymentCase {
  const char* name;
  ClaimFields claim;
  const char* want_version;
  const char* want_rate;  // PPS-COMPOSITE-RATE
  // BILL-FACILITY-RATE, the case-mix adjusted rate before any add-on or
  // home-dialysis ratio; nullptr: the same as want_rate.
  const char* want_case_mix_rate = nullptr;
};

// The last three rows share a case-mix rate of 14014. Training adds 2000 to give 16014, and home
// dialysis pays 3/7 of it, 14014 * 3 / 7 = 6006, so these rows name the two rates apart. Provider
// type "05" must price like "40".
const PaymentCase kPaymentCases[] = {
    {"Hospital062", Child("20060615", "40", "010000"), "C06.2", "000022124"},
    {"Hospital05Like40", Child("20060615", "05", "010000"), "C06.2", "000022124"},
    {"Independent062", Child("20060615", "41", "010000"), "C06.2", "000021383"},
    {"Hospital062Cbsa01FromTable", Child("20060615", "40", nullptr), "C06.2", "000021784"},
    {"Hospital070", Child("20070215", "40", "010000"), "C07.0", "000022451"},
    {"Hospital071", Child("20070615", "40", "010000"), "C07.1", "000022768"},
    {"Hospital080", Child("20080615", "40", "010000"), "C08.0", "000023100"},
    {"Adult100", Adult2010("  ", "0821"), "C10.0", "000014014"},
    {"Adult100Training", Adult2010("73", "0821"), "C10.0", "000016014", "000014014"},
    {"Adult100Home", Adult2010("74", "0841"), "C10.0", "000006006", "000014014"},
};

class PaymentTest : public ::testing::TestWithParam<PaymentCase> {};

TEST_P(PaymentTest, PaysTheWorkedExample) {
  const PaymentCase& c = GetParam();
  BillRecord bill = Claim(c.claim);
  PpsRecord pps;
  ASSERT_EQ(Price(bill, pps), ZK_STATUS_OK) << ZKDRV100_last_error();
  EXPECT_EQ(Text(pps.rtc, 2), "00");
  EXPECT_EQ(Text(pps.calc_version, 5), c.want_version);
  EXPECT_EQ(Text(pps.composite_rate, 9), c.want_rate);
  // The driver writes this rate into the claim, not into the result record.
  EXPECT_EQ(Text(bill.facility_rate, 9), c.want_case_mix_rate ? c.want_case_mix_rate : c.want_rate);
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, PaymentTest, ::testing::ValuesIn(kPaymentCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// One claim and how it must end. A version of "D10.0" means that the driver answered by itself,
// and one starting with C names the calculator that did.
struct OutcomeCase {
  const char* name;
  ClaimFields claim;
  const char* want_rtc;
  const char* want_version;
  const char* want_wage_index;  // PPS-DETAIL-WAGE-INDEX of a paid claim in detail mode
};

// Asks for detail mode and sets no special index, so the wage index in the result shows which
// table row the driver looked up.
ClaimFields Area(const char* thru_date, const char* cbsa, const char* msa = "  01") {
  ClaimFields s{thru_date};
  s.cbsa = cbsa;
  s.msa = msa;
  s.detail = true;
  return s;
}

// CBSA "   01" has a different index in each year, from 008885 in 2006 to 007750 in 2010, so the
// index tells which year was used. Date 20061340 comes after 20061231 and so goes to C07.0, yet
// its year is still 2006 and it gets 008885. A blank MSA is refused with 50 up to 2008 and
// accepted from 2009.
const OutcomeCase kOutcomeCases[] = {
    // Each window's calculator, at its limits.
    {"First2006", Area("20060101", "   01"), "00", "C06.2", "008885"},
    {"Last2006", Area("20061231", "   01"), "00", "C06.2", "008885"},
    {"First2007", Area("20070101", "   01"), "00", "C07.0", "008423"},
    {"LastMarch2007", Area("20070331", "   01"), "00", "C07.0", "008423"},
    {"FirstApril2007", Area("20070401", "   01"), "00", "C07.1", "008423"},
    {"Last2007", Area("20071231", "   01"), "00", "C07.1", "008423"},
    {"First2008", Area("20080101", "   01"), "00", "C08.0", "007951"},
    {"First2009", Area("20090101", "   01"), "00", "C09.1", "008017"},
    {"Last2010", Area("20101231", "   01"), "00", "C10.0", "007750"},
    {"Month13Of2006In070Window", Area("20061340", "   01"), "00", "C07.0", "008885"},
    {"Before2006", Area("20051231", "   01"), "98", "D10.0", nullptr},
    {"After2010", Area("20110101", "   01"), "98", "D10.0", nullptr},
    // What the lookups hand to the calculator.
    {"LatestEarlierYear", Area("20080601", "35084"), "00", "C08.0", "010258"},
    {"EndedCodeKeepsLastYear", Area("20100601", "34940"), "00", "C10.0", "011287"},
    {"SpecialIndexBeatsRule", [] { ClaimFields s = Area("20090101", "42260"); s.special_index = "011234"; return s; }(),
     "00", "C09.1", "011234"},
    // The driver's refusals.
    {"NoRowYet", Area("20090601", "16020"), "62", "D10.0", nullptr},
    {"BlankCbsa", Area("20090601", "     "), "61", "D10.0", nullptr},
    {"RuleCatches42260", Area("20090101", "42260"), "62", "D10.0", nullptr},
    {"UnknownCbsa", Area("20070601", "99999"), "61", "D10.0", nullptr},
    {"UnknownMsa", Area("20070601", "   01", "9999"), "60", "D10.0", nullptr},
    {"BlankMsaBefore2009", Area("20081231", "   01", "    "), "50", "D10.0", nullptr},
    {"BlankMsaFrom2009", Area("20090101", "   01", "    "), "00", "C09.1", "008017"},
    // A calculator's own edit.
    {"CalculatorEdit", [] { ClaimFields s = Area("20100101", "   01"); s.provider_type = "42"; return s; }(),
     "52", "C10.0", nullptr},
};

class OutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeTest, ReturnCodeVersionAndWageIndex) {
  const OutcomeCase& c = GetParam();
  BillRecord bill = Claim(c.claim);
  PpsRecord pps;
  // Fills the result with a mark, so bytes the driver failed to write would show in the comparison
  // of the whole record below.
  std::memset(&pps, '?', sizeof pps);
  ASSERT_EQ(Price(bill, pps), ZK_STATUS_OK) << ZKDRV100_last_error();
  EXPECT_EQ(Text(pps.rtc, 2), c.want_rtc);
  EXPECT_EQ(Text(pps.calc_version, 5), c.want_version);
  if (c.want_wage_index != nullptr) {
    EXPECT_EQ(Text(pps.detail_wage_index, 6), c.want_wage_index);
  }
  // When the driver answers by itself, the result must be the initial image with only the return
  // code and the version put in.
  if (std::string(c.want_version) == "D10.0") {
    std::string want(kInitialPpsImage, ZK_PPS_RECORD_SIZE);
    want.replace(0, 2, c.want_rtc);
    want.replace(ZK_PPS_CALC_VERSION_OFF, 5, "D10.0");
    EXPECT_EQ(Text(&pps, sizeof pps), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Claims, OutcomeTest, ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Prices a claim, then passes the same two records again. The second answer comes from the driver,
// with code 01 and version D10.0, and keeps the rate of the first.
TEST(DriverEndToEndTest, PricedRecordPassedAgainIsPaidAtItsRate) {
  BillRecord bill = Claim(Adult2010("  ", "0821"));
  PpsRecord pps;
  Price(bill, pps);
  ASSERT_EQ(Text(pps.composite_rate, 9), "000014014");
  Price(bill, pps);
  EXPECT_EQ(Text(pps.rtc, 2), "01");
  EXPECT_EQ(Text(pps.calc_version, 5), "D10.0");
  EXPECT_EQ(Text(pps.composite_rate, 9), "000014014");
}

TEST(DriverEndToEndTest, SpareClaimPositionsNeverMatter) {
  std::mt19937 rng(60);
  for (const PaymentCase& c : kPaymentCases) {
    BillRecord plain = Claim(c.claim), noisy = Claim(c.claim);
    // Puts random bytes into the spare positions of one of two otherwise equal claims.
    for (char& ch : noisy.spare2) ch = static_cast<char>(rng());
    PpsRecord a, b;
    Price(plain, a);
    Price(noisy, b);
    EXPECT_EQ(Text(&a, sizeof a), Text(&b, sizeof b)) << c.name;
    // Takes the noise out again, so that the claims can be compared whole: pricing must have
    // changed the other fields in the same way.
    std::memcpy(noisy.spare2, plain.spare2, sizeof plain.spare2);
    EXPECT_EQ(Text(&plain, sizeof plain), Text(&noisy, sizeof noisy)) << c.name;
  }
}

// Claims of random bytes, mostly near valid ones: every call returns 0 and a
// return code some component sets, and a paid claim names its calculator.
std::vector<BillRecord> RandomClaims(int count, unsigned seed) {
  // A std::mt19937 with a fixed seed gives the same sequence on each run, so a failing claim can
  // be found again.
  std::mt19937 rng(seed);
  // Limits of the rate windows, a month 13, dates outside the covered years and one with a blank
  // day. The remainders 9 and 7 used below must follow the sizes of these two lists.
  const char* dates[] = {"20060101", "20061340", "20070331", "20070401", "20081231",
                         "20090101", "20101231", "20110101", "2009063 "};
  const char* cbsa[] = {"   01", "49740", "16020", "     ", "35084", "42260", "99999"};
  std::vector<BillRecord> claims;
  for (int n = 0; n < count; ++n) {
    BillRecord bill = Claim(Adult2010("  ", "0821"));
    auto* bytes = reinterpret_cast<unsigned char*>(&bill);
    // Between 0 and 7 bytes are overwritten, so some claims keep their valid form.
    const int noise = static_cast<int>(rng() % 8);
    for (int k = 0; k < noise; ++k) bytes[rng() % sizeof bill] = static_cast<unsigned char>(rng());
    // The listed dates and codes are put in after the noise, so the noise cannot spoil them.
    if (rng() % 2) std::memcpy(bill.thru_date, dates[rng() % 9], 8);
    if (rng() % 2) std::memcpy(bill.cbsa_code, cbsa[rng() % 7], 5);
    // The base claim brings its own index; blanking the indicator for a third of the claims sends
    // them to the CBSA lookup.
    if (rng() % 3 == 0) bill.special_pmt_ind[0] = ' ';
    if (rng() % 4 == 0) bill.detail_flag[0] = 'T';
    // About one claim in 16 is random throughout, which overwrites the choices made above.
    if (rng() % 16 == 0) {
      for (std::size_t i = 0; i < sizeof bill; ++i) bytes[i] = static_cast<unsigned char>(rng());
    }
    claims.push_back(bill);
  }
  return claims;
}

TEST(DriverEndToEndTest, AnyBytesGiveAKnownReturnCode) {
  // Taken by value because pricing writes into the claim.
  for (BillRecord bill : RandomClaims(100000, 97)) {
    PpsRecord pps;
    ASSERT_EQ(Price(bill, pps), ZK_STATUS_OK);
    const ReturnCodeInfo* info = FindReturnCode(pps.rtc);
    ASSERT_NE(info, nullptr) << Text(pps.rtc, 2);
    const std::string version = Text(pps.calc_version, 5);
    // Code 01 is left out because the driver pays it without a calculator, so its version starts
    // with D.
    if (IsPaid(pps.rtc) && Text(pps.rtc, 2) != "01") {
      ASSERT_EQ(version[0], 'C') << version;
    }
  }
}

// Nothing is allocated per call once each window's calculator is bound.
TEST(DriverEndToEndTest, CallsAllocateNothingAfterTheFirstClaimOfEachWindow) {
  const std::vector<BillRecord> claims = RandomClaims(2000, 11);
  // The first pass binds the calculators that these claims need. The second uses the same claims,
  // so it meets no window that is new.
  for (BillRecord bill : claims) {
    PpsRecord pps;
    Price(bill, pps);
  }
  const std::uint64_t before = testing::AllocationCount();
  for (BillRecord bill : claims) {
    PpsRecord pps;
    Price(bill, pps);
  }
  EXPECT_EQ(testing::AllocationCount(), before);
  // The volatile pointer keeps the compiler from removing the malloc and free as a pair without
  // effect.
  void* volatile seen = std::malloc(8);  // the counter does count
  std::free(seen);
  EXPECT_GT(testing::AllocationCount(), before);
}

// The pricer libraries mapped into this process.
std::vector<std::string> LoadedPricerLibraries() {
  std::vector<std::string> paths;
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return paths;
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    // The path starts at the first slash of a maps line; mappings without a file have none and are
    // passed over.
    const char* path = std::strchr(line, '/');
    if (path == nullptr || std::strstr(path, "/libZK") == nullptr) continue;
    std::string p(path);
    if (!p.empty() && p.back() == '\n') p.pop_back();
    // A library has several mappings in a row, one for each of its segments, so comparing with the
    // last path is enough to drop the repeats.
    if (paths.empty() || paths.back() != p) paths.push_back(p);
  }
  std::fclose(maps);
  return paths;
}

#if ZK_BUILTIN

TEST(BuiltinDriverTest, LoadsNoLibrary) {
  BillRecord bill = Claim(Adult2010("  ", "0821"));
  PpsRecord pps;
  Price(bill, pps);
  // Shows that a calculator did run, without which finding no library would prove little.
  EXPECT_EQ(Text(pps.calc_version, 5), "C10.0");
  EXPECT_TRUE(LoadedPricerLibraries().empty());
}

// A Driver per thread, each with its own rate records, gives the bytes the
// process-wide ZKDRV100 gives.
TEST(BuiltinDriverTest, DriverPerThreadMatchesTheEntryByteForByte) {
  const std::vector<BillRecord> claims = RandomClaims(40000, 2010);
  std::vector<std::string> want;
  for (BillRecord bill : claims) {
    PpsRecord pps;
    Price(bill, pps);
    // Keeps the claim next to the result, so that what is written back into the claim is compared
    // too.
    want.push_back(Text(&bill, sizeof bill) + Text(&pps, sizeof pps));
  }
  constexpr int kThreads = 4;
  // Has its full size before the threads start; each thread then fills only its own elements and
  // no lock is needed.
  std::vector<std::string> got(claims.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Driver driver{&BuiltinCalculator};
      // Deals the claims out in turn: thread 1 takes 1, 5, 9 and so on, 10000 for each of the 4
      // threads.
      for (std::size_t i = static_cast<std::size_t>(t); i < claims.size(); i += kThreads) {
        BillRecord bill = claims[i];
        PpsRecord pps;
        driver.Price(bill, pps);
        got[i] = Text(&bill, sizeof bill) + Text(&pps, sizeof pps);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // The results can be read here because the threads have been joined.
  for (std::size_t i = 0; i < claims.size(); ++i) ASSERT_EQ(got[i], want[i]) << "claim " << i;
}

#else

TEST(LoadedDriverTest, CalculatorsComeFromTheDriversPrivateDirectory) {
  // One date for each calculator's window, so that all six libraries are loaded before the
  // mappings are read.
  for (const char* date : {"20060101", "20070101", "20070401", "20080101", "20090101", "20100101"}) {
    BillRecord bill = Claim(Area(date, "   01"));
    PpsRecord pps;
    ASSERT_EQ(Price(bill, pps), ZK_STATUS_OK) << ZKDRV100_last_error();
  }
  const std::vector<std::string> loaded = LoadedPricerLibraries();
  std::string driver_dir;
  // The mapped file carries a version after ".so.", which tells it from other names; the part
  // before the last slash is the directory it was loaded from.
  for (const std::string& p : loaded)
    if (p.find("/libZKDRV100.so.") != std::string::npos) driver_dir = p.substr(0, p.rfind('/'));
  ASSERT_FALSE(driver_dir.empty());
  for (const char* name : {"ZKCAL062", "ZKCAL070", "ZKCAL071", "ZKCAL080", "ZKCAL091", "ZKCAL100"}) {
    // The full path is compared, so a library of the same name loaded from another directory does
    // not count.
    const std::string want = driver_dir + "/zkpps/lib" + name + ".so";
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), want), loaded.end()) << want;
  }
  // Successful calls must leave the error text empty.
  EXPECT_STREQ(ZKDRV100_last_error(), "");
}

#endif

}  // namespace
}  // namespace zk
