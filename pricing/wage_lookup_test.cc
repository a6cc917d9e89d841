// The two lookups, case by case: the rows the tables print, the latest
// earlier year, the validity rules, the special wage index, unknown codes,
// and what each outcome leaves in the rate records.
#include "pricing/wage_lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "pricing/wage_tables.h"
#include "test_support/claims.h"

namespace zk {
namespace {

// Rate records as an earlier claim might have left them, to show what a
// lookup leaves untouched.
constexpr char kOldMsa[] = "MMMMeeeeeeeehhhhhhiiiiii";
// One letter a field: 5 code bytes, 8 date bytes, 6 wage index bytes. A letter still there after a
// call shows the lookup did not write that field.
constexpr char kOldCbsa[] = "CCCCCeeeeeeeewwwwww";
// The -1 drops the terminating NUL. Equal sizes let the tests copy the text over a whole record: 4
// + 8 + 6 + 6 = 24 bytes here, 5 + 8 + 6 = 19 for the CBSA record.
static_assert(sizeof kOldMsa - 1 == sizeof(MsaRateData));
static_assert(sizeof kOldCbsa - 1 == sizeof(CbsaWageData));

// Codes are given at full width, spaces included, because the lookups compare every character. The
// defaults keep the special wage index out of play: only the indicator '1' selects it.
BillRecord Claim(const char* thru_date, const char* msa, const char* cbsa,
                 char special_ind = ' ', const char* special_index = "000000") {
  return testing::ClaimBuilder()
      .ThruDate(thru_date)
      .MsaCode(msa)
      .CbsaCode(cbsa)
      .SpecialPmtInd(special_ind)
      .SpecialWageIndex(special_index);
}

// Record fields have no terminating NUL, so the length has to be passed.
std::string Text(const char* p, std::size_t n) { return std::string(p, n); }

// One claim and what CbsaLookup must make of it. The pointers refer to string literals, so cases
// can be copied freely by the test framework.
struct CbsaCase {
  const char* name;
  const char* thru_date;
  const char* cbsa;
  char special_ind;
  const char* special_index;
  const char* want_rtc;    // "00": the lookup left the return code alone
  const char* want_data;   // the whole CBSA-WAGE-DATA afterwards
};

// "CCCCC" and "eeeeeeee"/"wwwwww" are the earlier claim's bytes, untouched.
const CbsaCase kCbsaCases[] = {
    // The rows the tables print, and the year selection.
    {"Rural01Mid2006", "20060630", "   01", ' ', "000000", "00", "CCCCC20060101008885"},
    {"Rural01Last2010", "20101231", "   01", ' ', "000000", "00", "CCCCC20100101007750"},
    {"Rural01Each2007", "20070101", "   01", ' ', "000000", "00", "CCCCC20070101008423"},
    {"Rural01Each2008", "20081231", "   01", ' ', "000000", "00", "CCCCC20080101007951"},
    {"Rural01Each2009", "20090101", "   01", ' ', "000000", "00", "CCCCC20090101008017"},
    {"Rural02In2006", "20060101", "   02", ' ', "000000", "00", "CCCCC20060101012519"},
    {"Rural02In2007", "20070615", "   02", ' ', "000000", "00", "CCCCC20070101011224"},
    {"Rural02In2008", "20080615", "   02", ' ', "000000", "00", "CCCCC20080101012781"},
    {"Rural02In2009", "20090615", "   02", ' ', "000000", "00", "CCCCC20090101012572"},
    {"Rural02In2010", "20100615", "   02", ' ', "000000", "00", "CCCCC20100101012343"},
    {"Last49740In2006", "20061231", "49740", ' ', "000000", "00", "CCCCC20060101009539"},
    {"Last49740In2007", "20071231", "49740", ' ', "000000", "00", "CCCCC20070101009590"},
    {"Last49740In2008", "20081231", "49740", ' ', "000000", "00", "CCCCC20080101010014"},
    {"Last49740In2009", "20091231", "49740", ' ', "000000", "00", "CCCCC20090101009807"},
    {"Last49740In2010", "20101231", "49740", ' ', "000000", "00", "CCCCC20100101009671"},
    {"After2010TakesThe2010Row", "20110615", "   01", ' ', "000000", "00", "CCCCC20100101007750"},
    {"NotACalendarDateByText", "20061340", "   01", ' ', "000000", "00", "CCCCC20060101008885"},
    // A missing year takes the latest earlier one, dated by the selected year.
    {"Gap35084In2008Takes2007", "20080601", "35084", ' ', "000000", "00", "CCCCC20080101010258"},
    {"Gap39580In2008Takes2007", "20080601", "39580", ' ', "000000", "00", "CCCCC20080101010009"},
    {"Gap39660In2008Takes2007", "20080601", "39660", ' ', "000000", "00", "CCCCC20080101010334"},
    {"Ended34940In2010Takes2009", "20100601", "34940", ' ', "000000", "00", "CCCCC20100101011287"},
    {"Ended46940In2006Only", "20060601", "46940", ' ', "000000", "00", "CCCCC20060101009352"},
    // No row yet for the claim's year: refused, nothing written.
    {"Late16020In2009Refused", "20090601", "16020", ' ', "000000", "62", kOldCbsa},
    {"Late31740In2009Refused", "20091231", "31740", ' ', "000000", "62", kOldCbsa},
    {"Late31860In2006Refused", "20060101", "31860", ' ', "000000", "62", kOldCbsa},
    {"Late16020In2010Priced", "20100101", "16020", ' ', "000000", "00", "CCCCC20100101009609"},
    // The validity rules by through year.
    {"Rule1_42260In2009", "20090101", "42260", ' ', "000000", "62", kOldCbsa},
    {"Rule1_42260In2011", "20110101", "42260", ' ', "000000", "62", kOldCbsa},
    {"Rule1_42260In2008", "20081231", "42260", ' ', "000000", "00", "CCCCC20080101008901"},
    {"Rule2_21604In2008", "20080101", "21604", ' ', "000000", "62", kOldCbsa},
    {"Rule2_21604In2007", "20071231", "21604", ' ', "000000", "00", "CCCCC20070101009450"},
    {"Rule3_46940In2007", "20070101", "46940", ' ', "000000", "62", kOldCbsa},
    {"Rule4_14600In2008", "20081231", "14600", ' ', "000000", "62", kOldCbsa},
    {"Rule4_14600In2009", "20090101", "14600", ' ', "000000", "00", "CCCCC20090101010263"},
    {"Rule5_37380In2007", "20071231", "37380", ' ', "000000", "62", kOldCbsa},
    {"Rule5_37764In2006", "20060101", "37764", ' ', "000000", "62", kOldCbsa},
    {"Rule5_29420In2007", "20070401", "29420", ' ', "000000", "62", kOldCbsa},
    {"Rule5_37380In2008", "20080101", "37380", ' ', "000000", "00", "CCCCC20080101008860"},
    {"Rule5_37764In2008", "20080101", "37764", ' ', "000000", "00", "CCCCC20080101008264"},
    {"Rule5_29420In2008", "20080101", "29420", ' ', "000000", "00", "CCCCC20080101009658"},
    {"Rule6_42680In2006", "20061231", "42680", ' ', "000000", "62", kOldCbsa},
    {"Rule6_42680In2007", "20070101", "42680", ' ', "000000", "00", "CCCCC20070101013701"},
    // Unknown codes, and a claim without a CBSA code.
    {"FiveNinesUnknown", "20070101", "99999", ' ', "000000", "61", kOldCbsa},
    {"BlankCodeRefused", "20090101", "     ", ' ', "000000", "61", kOldCbsa},
    {"UrbanWrittenAsRural", "20090101", "01   ", ' ', "000000", "61", kOldCbsa},
    {"HighBytesUnknown", "20090101", "\xff\xff\xff\xff\xff", ' ', "000000", "61", kOldCbsa},
    // The special wage index: taken as it stands; code and rules unchecked.
    {"SpecialBeatsRule1", "20090101", "42260", '1', "011234", "00", "CCCCCeeeeeeee011234"},
    {"SpecialWithUnknownCode", "20070101", "99999", '1', "009876", "00", "CCCCCeeeeeeee009876"},
    {"SpecialWithBlankCode", "20070101", "     ", '1', "010000", "00", "CCCCCeeeeeeee010000"},
    {"SpecialNotDigitsAsItStands", "20070101", "   01", '1', "1x 3.5", "00", "CCCCCeeeeeeee1x 3.5"},
    {"IndicatorTwoIsNotSpecial", "20070101", "   01", '2', "011234", "00", "CCCCC20070101008423"},
};

// The fixture holds no state; each case builds its own claim and records.
class CbsaLookupTest : public ::testing::TestWithParam<CbsaCase> {};

TEST_P(CbsaLookupTest, SetsReturnCodeAndWageData) {
  const CbsaCase& c = GetParam();
  // The MSA code is left blank, since the CBSA lookup does not read it.
  const BillRecord bill = Claim(c.thru_date, "    ", c.cbsa, c.special_ind, c.special_index);
  CbsaWageData cbsa;
  // Start from the earlier claim's bytes, so that a field the lookup skips differs from one it
  // wrote.
  std::memcpy(&cbsa, kOldCbsa, sizeof cbsa);
  PpsRecord pps;
  // The lookup writes the return code only when it fails, so the "00" expected of a success is the
  // one in place before the call.
  InitPps(pps);
  CbsaLookup(bill, cbsa, pps);
  EXPECT_EQ(Text(pps.rtc, 2), c.want_rtc);
  // The record is compared as one string, which checks written and untouched fields together. For
  // 35084 in 2008 the date is the selected year's, 20080101, while the index comes from the 2007
  // row: digits 10258 behind a '0' give 010258.
  EXPECT_EQ(Text(reinterpret_cast<const char*>(&cbsa), sizeof cbsa), c.want_data);
}

// The case name becomes part of the test name. gtest takes only letters, digits and underscores
// there, and no two cases may share a name.
INSTANTIATE_TEST_SUITE_P(Cases, CbsaLookupTest, ::testing::ValuesIn(kCbsaCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// One claim and what MsaLookup must make of it.
struct MsaCase {
  const char* name;
  const char* thru_date;
  const char* msa;
  const char* want_rtc;
  // May be shorter than the record; then only that many leading bytes are compared.
  const char* want_data;  // the whole MSA-RATE-DATA afterwards
};

// The through dates vary but the date written does not: the lookup selects by code alone, and the
// family has a single year. Rural01 reads as code bytes MMMM untouched, date 20050401, hospital
// rate 012757, independent rate 012318.
const MsaCase kMsaCases[] = {
    {"Rural01", "20070315", "  01", "00", "MMMM20050401012757012318"},
    {"Rural02", "20060101", "  02", "00", "MMMM20050401014635014635"},
    {"Rural03", "20081231", "  03", "00", "MMMM20050401012868012435"},
    {"LastUrban9340", "20080601", "9340", "00", "MMMM20050401013702013329"},
    {"FirstUrban0040", "20080601", "0040", "00", "MMMM20050401"},  // rates checked apart
    {"FourNinesUnknown", "20070101", "9999", "60", kOldMsa},
    {"RuralWithoutSpaces", "20070101", "01  ", "60", kOldMsa},
    {"HighBytes", "20070101", "\x80\x80\x80\x80", "60", kOldMsa},
    // The all-space code is found and owns no row: zero rates, date kept
    // (the driver never lets it get this far).
    {"AllSpaces", "20070101", "    ", "00", "MMMMeeeeeeee000000000000"},
};

class MsaLookupTest : public ::testing::TestWithParam<MsaCase> {};

TEST_P(MsaLookupTest, SetsReturnCodeAndRateData) {
  const MsaCase& c = GetParam();
  // The CBSA code is blank because the MSA lookup ignores it.
  const BillRecord bill = Claim(c.thru_date, c.msa, "     ");
  MsaRateData msa;
  std::memcpy(&msa, kOldMsa, sizeof msa);
  PpsRecord pps;
  InitPps(pps);
  MsaLookup(bill, msa, pps);
  EXPECT_EQ(Text(pps.rtc, 2), c.want_rtc);
  const std::string got = Text(reinterpret_cast<const char*>(&msa), sizeof msa);
  // Cutting the result to the expected length lets FirstUrban0040 check just its first 12 bytes,
  // code and date; the loop over all codes below checks its rates.
  EXPECT_EQ(got.substr(0, std::strlen(c.want_data)), c.want_data);
}

INSTANTIATE_TEST_SUITE_P(Cases, MsaLookupTest, ::testing::ValuesIn(kMsaCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Walks the code table itself, so a code that leads to a neighbour's row is caught even where no
// case above names it.
TEST(MsaLookupTest, EveryCodeFindsItsOwnRowWithRatesInRange) {
  // Entry 1 is the all-space code, which owns no row, so the walk starts at 2.
  for (int i = 2; i <= kMsaCodeEntries; ++i) {
    // The fifth byte stays zero and ends the text, for the claim builder and for the failure
    // messages.
    char msa_code[5] = {};
    std::memcpy(msa_code, kMsaFamily.CodeEntry(i), 4);
    const BillRecord bill = Claim("20070101", msa_code, "     ");
    MsaRateData msa;
    std::memcpy(&msa, kOldMsa, sizeof msa);
    PpsRecord pps;
    InitPps(pps);
    MsaLookup(bill, msa, pps);
    ASSERT_EQ(Text(pps.rtc, 2), "00") << msa_code;
    const std::string hosp = Text(msa.hosp_rate, 6), indep = Text(msa.indep_rate, 6);
    // With one MSA year a code owns at most one row, and 388 rows are shared by the 388 codes
    // after the blank one, so entry i owns row i - 1: entry 2 has row 1, entry 389 row 388. The 3
    // skips the year code; 12 covers both rates.
    EXPECT_EQ(hosp + indep, Text(kMsaFamily.Row(i - 1) + 3, 12)) << msa_code;
    // Digits of equal width compare as text in the order of their numbers. The bounds are the
    // hospital rates of Rural01 and Rural02 in the cases above.
    EXPECT_TRUE(hosp >= "012757" && hosp <= "014635") << msa_code << " " << hosp;
    EXPECT_TRUE(indep >= "012318" && indep <= "014635") << msa_code << " " << indep;
  }
}

// Any bytes in the claim: one of the lookups' own outcomes, and digits in
// every field a successful lookup wrote.
TEST(LookupFuzzTest, ArbitraryClaimBytesGiveADefinedOutcome) {
  // A fixed seed makes each run try the same claims, so a failure can be repeated.
  std::mt19937 rng(7);
  // The last two lie past the final CBSA year and must still settle on a defined outcome.
  const char* dates[] = {"20060101", "20071231", "20090615", "20110101", "99999999"};
  for (int n = 0; n < 100000; ++n) {
    BillRecord bill;
    auto* bytes = reinterpret_cast<unsigned char*>(&bill);
    // Each byte is the low 8 bits of one draw, so all 256 values occur, not just characters a
    // claim would hold.
    for (std::size_t i = 0; i < sizeof bill; ++i) bytes[i] = static_cast<unsigned char>(rng());
    // Purely random bytes hardly ever form a plausible year, so every second claim gets one from
    // the list and reaches the year selection.
    if (n % 2) std::memcpy(bill.thru_date, dates[rng() % 5], 8);
    // Random bytes hardly ever form a known code either. The draw runs from entry 1 to 460, so the
    // blank code is included.
    if (n % 3 == 0) std::memcpy(bill.cbsa_code, kCbsaFamily.CodeEntry(1 + rng() % kCbsaCodeEntries), 5);
    // Guarantees a share of claims that go through the table search; other random indicators can
    // still happen to be '1'.
    if (n % 5 == 0) bill.special_pmt_ind[0] = ' ';
    MsaRateData msa;
    std::memcpy(&msa, kOldMsa, sizeof msa);
    CbsaWageData cbsa;
    std::memcpy(&cbsa, kOldCbsa, sizeof cbsa);
    PpsRecord pps;
    InitPps(pps);
    MsaLookup(bill, msa, pps);
    const std::string msa_rtc = Text(pps.rtc, 2);
    ASSERT_TRUE(msa_rtc == "00" || msa_rtc == "60");
    // Reset between the lookups: a "60" left by the MSA lookup would survive a successful CBSA
    // lookup and look like its result.
    InitPps(pps);
    CbsaLookup(bill, cbsa, pps);
    const std::string rtc = Text(pps.rtc, 2);
    ASSERT_TRUE(rtc == "00" || rtc == "61" || rtc == "62") << rtc;
    // With indicator '1' the index is the claim's own random bytes, so no range holds for it.
    if (rtc == "00" && bill.special_pmt_ind[0] != '1') {
      ASSERT_EQ(Text(cbsa.wage_index, 1), "0");
      // Six characters, the added '0' and the row's five digits, compare as text. With four
      // decimals the bounds read 0.6875 and 1.7701.
      ASSERT_GE(Text(cbsa.wage_index, 6), "006875");
      ASSERT_LE(Text(cbsa.wage_index, 6), "017701");
    }
  }
}

}  // namespace
}  // namespace zk
