// The calculators through their C entries, as the driver calls them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "calculators/bsa_factor_table.h"
#include "calculators/calculator.h"
#include "calculators/powers.h"
#include "pricing/records.h"
#include "pricing/return_codes.h"
#include "test_support/claims.h"
#include "zkpps.h"

namespace zk {
namespace {

using Entry = int (*)(char*, char*, char*, char*);

// One calculator as the tests need it: the name picks it from the tables below and labels traces,
// the entry is called through the C signature, and the id is what a run must leave in calc_version
// for paid and failed claims alike.
struct Calc {
  const char* name;
  Entry entry;
  const char* id;
};
// The random-bytes test picks an entry with i % 6, so a calculator added or removed here needs
// that divisor changed too. Each id has five characters, the width FailedResult overwrites in its
// expected record.
constexpr Calc kCalcs[] = {
    {"ZKCAL062", ZKCAL062, "C06.2"}, {"ZKCAL070", ZKCAL070, "C07.0"},
    {"ZKCAL071", ZKCAL071, "C07.1"}, {"ZKCAL080", ZKCAL080, "C08.0"},
    {"ZKCAL091", ZKCAL091, "C09.1"}, {"ZKCAL100", ZKCAL100, "C10.0"},
};
// Looks a calculator up by linear search and returns a reference into the static table, so callers
// may keep it or read its id directly.
const Calc& CalcNamed(const std::string& name) {
  for (const Calc& c : kCalcs)
    if (name == c.name) return c;
  // There is no entry to return a reference to, so a misspelt name in a test table ends the
  // program at once.
  std::abort();
}

// Fields are fixed-width characters without a terminator. N comes from the field's own type, so
// text of any other length is refused instead of being padded, cut or run into the next field.
template <std::size_t N>
void Set(char (&field)[N], const std::string& text) {
  // A failed ASSERT returns from this helper only. The calling test is marked as failed but goes
  // on with the old field value.
  ASSERT_EQ(text.size(), N) << text;
  std::memcpy(field, text.data(), N);
}
// The length comes from the array type because no terminator ends the field; the copy would
// otherwise run on into its neighbour.
template <std::size_t N>
std::string Get(const char (&field)[N]) {
  return std::string(field, N);
}

// A claim that every calculator pays: a 65-year-old, 170 cm, 70 kg, at an
// independent facility, no training; the rate data is the driver's.
struct Claim {
  BillRecord bill;
  PpsRecord pps;
  MsaRateData msa;
  CbsaWageData cbsa;

  // The birth year follows the through year: 1945 for 2010, which gives age 65, and 1940 for the
  // others, which gives 66 in 2006 up to 69 in 2009. The detail flag is on, so a paid run also
  // fills the detail fields the tests read.
  explicit Claim(const std::string& thru = "20100615") {
    bill = testing::PaidClaim(thru).BirthDate(thru.substr(0, 4) == "2010" ? "19450101" : "19400101").DetailFlag('T');
    // No result field should end up holding '#', so a byte that the run forgets to write shows up
    // when whole records are compared.
    std::memset(&pps, '#', sizeof pps);
    // Each claim owns a copy of the rate data, so a test may spoil it without changing the shared
    // image that other claims start from.
    std::memcpy(&msa, testing::kMsaRateImage, sizeof msa);
    std::memcpy(&cbsa, testing::kCbsaWageImage2010, sizeof cbsa);
  }
  // The entry's int result is dropped, since RunCalculator returns 0 for failed claims as well.
  // Tests learn the outcome from pps.rtc.
  void Run(const std::string& calc) {
    CalcNamed(calc).entry(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps),
                          reinterpret_cast<char*>(&msa), reinterpret_cast<char*>(&cbsa));
  }
  // The explicit size keeps zero bytes inside the record, so comparing two of these strings
  // compares every byte.
  std::string BillBytes() const { return std::string(reinterpret_cast<const char*>(&bill), sizeof bill); }
  std::string PpsBytes() const { return std::string(reinterpret_cast<const char*>(&pps), sizeof pps); }
};

// ---- Worked examples, to the cent. ----

struct Priced {
  // The name becomes part of the test's name, so it must be unique within the table.
  const char* name;
  const char* calc;
  const char* provider_type;
  // Both rates are given in every row, but the provider type decides which one is read: "40" and
  // "05" take this one, "41" the independent one.
  const char* msa_hosp;  // 9(4)V99
  const char* msa_indep;
  const char* wage_index;  // 99V9(4)
  const char* thru;
  const char* birth;
  const char* height;
  const char* weight;
  const char* cond;
  const char* rev;
  // Expected results.
  const char* bsa_factor;
  const char* bmi_factor;
  const char* age_factor;
  // The MSA part after its updates and its share. In V062_Hospital the rate of 127.57 is updated
  // to 129.61, and 129.61 x 0.75 = 97.2075 gives 97.21.
  const char* msa_amount;   // BILL-DETAIL-MSA-AMOUNT
  const char* cbsa_amount;  // BILL-DETAIL-CBSA-AMOUNT
  // The sum of the two parts before any age, body or drug factor: 97.21 + 33.63 = 130.84 in
  // V062_Hospital.
  const char* wage_adj;     // PPS-WAGE-ADJ-RATE
  const char* facility;     // BILL-FACILITY-RATE (case-mix adjusted)
  // Equal to the facility rate unless a training add-on or the home-dialysis ratio applies; those
  // change this amount and leave the facility rate as it was.
  const char* composite;    // PPS-COMPOSITE-RATE (the payment)
  const char* hemo_capd;
};

constexpr Priced kPriced[] = {
    // 2010: independent, wage index 1, age 65, 170 cm, 70 kg.
    {"V100_Independent", "ZKCAL100", "41", "000000", "000000", "010000", "20100615", "19450101",
     "000017000", "000007000", "  ", "0821", "09891", "10000", "1000", "000000", "013515",
     "013515", "000014014", "000014014", " A 00   "},
    {"V100_Training0821", "ZKCAL100", "41", "000000", "000000", "010000", "20100615", "19450101",
     "000017000", "000007000", "73", "0821", "09891", "10000", "1000", "000000", "013515",
     "013515", "000014014", "000016014", " A 20   "},
    {"V100_TrainingCapd", "ZKCAL100", "41", "000000", "000000", "010000", "20100615", "19450101",
     "000017000", "000007000", "73", "0841", "09891", "10000", "1000", "000000", "013515",
     "013515", "000014014", "000015214", " A 12   "},
    {"V100_HomeCapd", "ZKCAL100", "41", "000000", "000000", "010000", "20100615", "19450101",
     "000017000", "000007000", "74", "0841", "09891", "10000", "1000", "000000", "013515",
     "013515", "000014014", "000006006", "00428571"},
    {"V100_HomeOn0880GetsNothing", "ZKCAL100", "41", "000000", "000000", "010000", "20100615",
     "19450101", "000017000", "000007000", "74", "0880", "09891", "10000", "1000", "000000",
     "013515", "013515", "000014014", "000014014", " A 00   "},
    {"V100_HomeOn0821GetsNoRatio", "ZKCAL100", "41", "000000", "000000", "010000", "20100615",
     "19450101", "000017000", "000007000", "74", "0821", "09891", "10000", "1000", "000000",
     "013515", "013515", "000014014", "000014014", " A 00   "},
    {"V091_Independent", "ZKCAL091", "41", "000000", "000000", "010000", "20090615", "19440101",
     "000017000", "000007000", "  ", "0821", "09891", "10000", "1000", "000000", "013381",
     "013381", "000013899", "000013899", " A 00   "},
    // Low body-mass index and a wage index above 1: hospital-based, age 50.
    {"V100_LowBmi", "ZKCAL100", "40", "000000", "000000", "012000", "20100615", "19600101",
     "000016000", "000004500", "  ", "0821", "08633", "11120", "1055", "000000", "014967",
     "014967", "000015891", "000015891", " A 00   "},
    {"V091_LowBmi", "ZKCAL091", "40", "000000", "000000", "012000", "20090615", "19590101",
     "000016000", "000004500", "  ", "0821", "08633", "11120", "1055", "000000", "014818",
     "014818", "000015760", "000015760", " A 00   "},
    // The blend years: hospital-based, MSA rate 127.57, age 10.
    {"V062_Hospital", "ZKCAL062", "40", "012757", "012318", "010000", "20060615", "19960101",
     "000017000", "000007000", "  ", "0821", "10000", "10000", "1620", "009721", "003363",
     "013084", "000022124", "000022124", " A 00   "},
    {"V070_Hospital", "ZKCAL070", "40", "012757", "012318", "010000", "20070215", "19970101",
     "000017000", "000007000", "  ", "0821", "10000", "10000", "1620", "006481", "006727",
     "013208", "000022451", "000022451", " A 00   "},
    {"V071_Hospital", "ZKCAL071", "40", "012757", "012318", "010000", "20070615", "19970101",
     "000017000", "000007000", "  ", "0821", "10000", "10000", "1620", "006584", "006834",
     "013418", "000022768", "000022768", " A 00   "},
    {"V080_Hospital", "ZKCAL080", "40", "012757", "012318", "010000", "20080615", "19980101",
     "000017000", "000007000", "  ", "0821", "10000", "10000", "1620", "003292", "010251",
     "013543", "000023100", "000023100", " A 00   "},
    {"V062_Independent", "ZKCAL062", "41", "012757", "012318", "010000", "20060615", "19960101",
     "000017000", "000007000", "  ", "0821", "10000", "10000", "1620", "009386", "003260",
     "012646", "000021383", "000021383", " A 00   "},
    {"V062_ProviderType05IsHospital", "ZKCAL062", "05", "012757", "012318", "010000", "20060615",
     "19960101", "000017000", "000007000", "  ", "0821", "10000", "10000", "1620", "009721",
     "003363", "013084", "000022124", "000022124", " A 00   "},
    {"V062_WageIndex08885", "ZKCAL062", "40", "012757", "012318", "008885", "20060615",
     "19960101", "000017000", "000007000", "  ", "0821", "10000", "10000", "1620", "009721",
     "003162", "012883", "000021784", "000021784", " A 00   "},
    // A zero MSA rate is no failure: the CBSA part alone.
    {"V062_ZeroMsaRate", "ZKCAL062", "40", "000000", "000000", "010000", "20060615", "19960101",
     "000017000", "000007000", "  ", "0821", "10000", "10000", "1620", "000000", "003363",
     "003363", "000005687", "000005687", " A 00   "},
    // A payment above 9,999.99 keeps its integer digits in the payment.
    {"V100_HugeWageIndexKeepsSevenDigits", "ZKCAL100", "41", "000000", "000000", "999999",
     "20100615", "20000101", "000017000", "000007000", "  ", "0821", "10000", "10000", "1620",
     "000000", "732159", "732159", "001243434", "001243434", " A 00   "},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Priced. Without it a failure would show the struct's raw bytes.
void PrintTo(const Priced& p, std::ostream* os) { *os << p.name; }

class PricedTest : public ::testing::TestWithParam<Priced> {};

TEST_P(PricedTest, PaysToTheCent) {
  const Priced& p = GetParam();
  // The constructor supplies what a row does not name, such as the detail flag without which the
  // detail amounts below would be blank. The row then replaces the rate data and birth date it
  // brought along.
  Claim c(p.thru);
  Set(c.bill.provider_type, p.provider_type);
  Set(c.bill.birth_date, p.birth);
  Set(c.bill.height, p.height);
  Set(c.bill.weight, p.weight);
  Set(c.bill.cond_code, p.cond);
  Set(c.bill.rev_code, p.rev);
  Set(c.msa.hosp_rate, p.msa_hosp);
  Set(c.msa.indep_rate, p.msa_indep);
  Set(c.cbsa.wage_index, p.wage_index);
  c.Run(p.calc);
  // An EXPECT lets the remaining fields be reported as well, which helps to tell a wrong factor
  // from a wrong rounding step further on.
  EXPECT_EQ(Get(c.pps.rtc), "00");
  EXPECT_EQ(Get(c.pps.calc_version), CalcNamed(p.calc).id);
  EXPECT_EQ(Get(c.pps.bsa_factor), p.bsa_factor);
  EXPECT_EQ(Get(c.pps.bmi_factor), p.bmi_factor);
  EXPECT_EQ(Get(c.pps.age_factor), p.age_factor);
  EXPECT_EQ(Get(c.bill.detail_msa_amount), p.msa_amount);
  EXPECT_EQ(Get(c.bill.detail_cbsa_amount), p.cbsa_amount);
  EXPECT_EQ(Get(c.pps.wage_adj_rate), p.wage_adj);
  EXPECT_EQ(Get(c.bill.facility_rate), p.facility);
  EXPECT_EQ(Get(c.pps.composite_rate), p.composite);
  EXPECT_EQ(Get(c.bill.detail_hemo_capd), p.hemo_capd);
}

// The generator names each test after its row, so a single worked example can be selected with a
// filter.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, PricedTest, ::testing::ValuesIn(kPriced),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Detail values of a paid claim, every version. ----

TEST(CalculatorTest, DetailValuesOfEachVersion) {
  struct Case {
    const char* calc;
    // Chooses the birth year inside Claim as well, which is why the expected ages run from 66 to
    // 69 and then drop to 65 for 2010.
    const char* thru;
    const char* base_rate;
    const char* drug;
    const char* msa_share;
    const char* cbsa_share;
    const char* age;
  } cases[] = {
      {"ZKCAL062", "20060615", "013040", "11450", "075", "025", "066"},
      {"ZKCAL070", "20070215", "013040", "11510", "050", "050", "067"},
      {"ZKCAL071", "20070615", "013249", "11490", "050", "050", "067"},
      {"ZKCAL080", "20080615", "013249", "11550", "025", "075", "068"},
      {"ZKCAL091", "20090615", "013381", "11520", "000", "100", "069"},
      {"ZKCAL100", "20100615", "013515", "11500", "000", "100", "065"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.calc);
    Claim c(k.thru);
    c.Run(k.calc);
    // On a failed claim the detail fields hold only zeros or initial values, so the checks that
    // follow would add nothing but noise.
    ASSERT_EQ(Get(c.pps.rtc), "00");
    EXPECT_EQ(Get(c.bill.detail_base_rate), k.base_rate);
    EXPECT_EQ(Get(c.bill.detail_drug_factor), k.drug);
    // The MSA and CBSA shares of a row add up to 100. The two versions with a zero MSA share are
    // the ones that compile no MSA step at all.
    EXPECT_EQ(Get(c.pps.detail_msa_share), k.msa_share);
    EXPECT_EQ(Get(c.pps.detail_cbsa_share), k.cbsa_share);
    EXPECT_EQ(Get(c.pps.detail_msa_rate), "012318");  // the rate as read, for type 41
    EXPECT_EQ(Get(c.pps.detail_wage_index), "010000");
    // The labor share is written twice: early into the result's own field by SetUpRates, and here
    // into the detail area by the final moves of a paid claim. Both must show the same constant.
    EXPECT_EQ(Get(c.pps.detail_labor_share), "053711");
    EXPECT_EQ(Get(c.pps.labor_share), "053711");
    EXPECT_EQ(Get(c.pps.nonlabor_share), "046289");
    EXPECT_EQ(Get(c.pps.budget_neutrality), "09116");
    EXPECT_EQ(Get(c.bill.detail_age), k.age);
    // Codes are copied from the claim as characters, so their leading spaces must survive.
    EXPECT_EQ(Get(c.pps.msa_code), "  01");
    EXPECT_EQ(Get(c.pps.cbsa_code), "   01");
    EXPECT_EQ(Get(c.pps.cond_code), "  ");
    EXPECT_EQ(Get(c.pps.rev_code), "0821");
  }
}

// 07.1 and 08.0 round after every update step: 100.30 gives 101.90 then
// 103.53, not the 103.54 of one rounding; 08.0's third step changes nothing.
TEST(CalculatorTest, UpdateStepsRoundOneByOne) {
  struct Case {
    const char* calc;
    const char* thru;
    // The share is applied to a rate already rounded to cents, and the product is rounded again:
    // 76.425 gives 76.43. The 08.0 row tells stepwise rounding apart from a single one, since
    // 103.53 x 0.25 gives 25.88 but 103.54 x 0.25 = 25.885 would give 25.89.
    const char* msa_amount;  // updated rate x MSA share
  } cases[] = {
      {"ZKCAL062", "20060615", "007643"},  // 101.90 x 0.75 = 76.425
      {"ZKCAL071", "20070615", "005177"},  // 103.53 x 0.50 = 51.765
      {"ZKCAL080", "20080615", "002588"},  // 103.53 x 0.25 = 25.8825
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.calc);
    Claim c(k.thru);
    // Claim has provider type "41", so the independent rate is the one that the run reads.
    Set(c.msa.indep_rate, "010030");
    c.Run(k.calc);
    EXPECT_EQ(Get(c.bill.detail_msa_amount), k.msa_amount);
  }
}

// ---- Provider type and the edits, in their order. ----

struct Failing {
  const char* name;
  // Applied to a claim that would otherwise be paid, so the return code can only come from what
  // this changes. The lambdas capture nothing, which lets them convert to a plain function
  // pointer.
  void (*spoil)(Claim&);
  const char* rtc;
};

// Rows that spoil two fields pin down the order of the checks: with weight and height both zero
// the answer is 55, because weight is tested first. Provider type comes before them all, since
// SetUpRates sets 52 before Edit is even called.
const Failing kFailing[] = {
    {"ProviderType42BeforeZeroBirthDate",
     [](Claim& c) { Set(c.bill.provider_type, "42"); Set(c.bill.birth_date, "00000000"); }, "52"},
    {"SpecialIndicator2", [](Claim& c) { Set(c.bill.special_pmt_ind, "2"); }, "53"},
    {"WageIndexNotDigits", [](Claim& c) { Set(c.cbsa.wage_index, "01 000"); }, "53"},
    {"WageIndexZero", [](Claim& c) { Set(c.cbsa.wage_index, "000000"); }, "53"},
    {"SpecialBeforeBirth",
     [](Claim& c) { Set(c.bill.special_pmt_ind, "X"); Set(c.bill.birth_date, "00000000"); }, "53"},
    {"BirthDateZero", [](Claim& c) { Set(c.bill.birth_date, "00000000"); }, "54"},
    {"BirthDateWithSpace", [](Claim& c) { Set(c.bill.birth_date, "1945 101"); }, "54"},
    {"WeightAndHeightZeroGiveWeight",
     [](Claim& c) { Set(c.bill.weight, "000000000"); Set(c.bill.height, "000000000"); }, "55"},
    {"WeightZeroWithASpace", [](Claim& c) { Set(c.bill.weight, "0000 0000"); }, "55"},
    {"HeightZero", [](Claim& c) { Set(c.bill.height, "000000000"); }, "56"},
    {"RevenueCode0820", [](Claim& c) { Set(c.bill.rev_code, "0820"); }, "57"},
    {"ConditionCode75", [](Claim& c) { Set(c.bill.cond_code, "75"); }, "58"},
    {"Height30001", [](Claim& c) { Set(c.bill.height, "000030001"); }, "71"},
    {"Weight50001", [](Claim& c) { Set(c.bill.weight, "000050001"); }, "72"},
    {"HeightBeforeWeightLimit",
     [](Claim& c) { Set(c.bill.height, "000030001"); Set(c.bill.weight, "000050001"); }, "71"},
    {"ThroughDateNotDigits", [](Claim& c) { Set(c.bill.thru_date, "2010061X"); }, "98"},
};

void PrintTo(const Failing& f, std::ostream* os) { *os << f.name; }

// A failed claim: the code, the version id, spaces in every text and
// detail field, zeros in every amount and factor.
std::string FailedResult(const char* rtc, const char* id) {
  // Starts from the initial result image and changes just two fields, because a failed run
  // initialises the record again and puts back only the return code and version id.
  std::string want(kInitialPpsImage, sizeof(PpsRecord));
  want.replace(0, 2, rtc);
  // The replaced length must equal the id's length, or the string would change size and every
  // later offset would shift.
  want.replace(ZK_PPS_CALC_VERSION_OFF, 5, id);
  return want;
}

class FailingTest : public ::testing::TestWithParam<Failing> {};

// Every row runs through all six calculators, because the edits are shared and must not depend on
// a version's constants.
TEST_P(FailingTest, FirstFailingCheckDecides) {
  for (const Calc& calc : kCalcs) {
    SCOPED_TRACE(calc.name);
    // A fresh claim for each calculator: a failing run in detail mode writes zeros into the claim,
    // which must not reach the next run.
    Claim c;
    GetParam().spoil(c);
    c.Run(calc.name);
    EXPECT_EQ(Get(c.pps.rtc), GetParam().rtc);
    // By the time an edit fails, SetUpRates has already written the shares and the MSA rate into
    // the record. Comparing every byte proves that these are wiped again.
    EXPECT_EQ(c.PpsBytes(), FailedResult(GetParam().rtc, calc.id));
  }
}

// MSA rates that are not all digits, as only a direct caller passes them:
// the versions that blend the rate into the payment (06.2 to 08.0) cannot
// price the claim (60); 09.1 and 10.0 never use it and price the claim as
// with any other rate, showing the rate as read.
TEST(CalculatorTest, MsaRateNotDigitsStopsOnlyTheVersionsThatBlendItIn) {
  struct Case {
    const char* name;
    const char* provider_type;  // "41" reads the independent rate, "40" the other
    void (*spoil)(MsaRateData&);
    const char* rate_shown;
  } cases[] = {
      {"IndependentRateWithSpace", "41", [](MsaRateData& m) { Set(m.indep_rate, "12 757"); }, "12 757"},
      {"HospitalRateWithLetter", "40", [](MsaRateData& m) { Set(m.hosp_rate, "0127A7"); }, "0127A7"},
      // The driver's own rate record before its first lookup.
      {"AllSpaceRecord", "41", [](MsaRateData& m) { std::memset(&m, ' ', sizeof m); }, "      "},
  };
  const struct {
    const char* calc;
    const char* thru;
    // True where the version has update steps. Only then does SetUpRates turn the rate into a
    // number and set 60 when it cannot.
    bool blends;
  } versions[] = {{"ZKCAL062", "20060615", true},  {"ZKCAL070", "20070215", true},
                  {"ZKCAL071", "20070615", true},  {"ZKCAL080", "20080615", true},
                  {"ZKCAL091", "20090615", false}, {"ZKCAL100", "20100615", false}};
  for (const auto& k : cases) {
    for (const auto& v : versions) {
      SCOPED_TRACE(std::string(k.name) + " " + v.calc);
      // Two claims that differ in the MSA rate alone, so that any other difference in their
      // results must come from the rate.
      Claim digits(v.thru), spoilt(v.thru);
      Set(digits.bill.provider_type, k.provider_type);
      Set(spoilt.bill.provider_type, k.provider_type);
      k.spoil(spoilt.msa);
      digits.Run(v.calc);
      spoilt.Run(v.calc);
      if (v.blends) {
        EXPECT_EQ(spoilt.PpsBytes(), FailedResult("60", CalcNamed(v.calc).id));
        continue;
      }
      // The expected record is the one from the digit rate with only the shown rate exchanged, as
      // these versions copy the rate's characters without reading them.
      std::string want = digits.PpsBytes();
      // Guards the comparison: were the reference claim itself to fail, two equally failed records
      // could pass for agreement.
      ASSERT_EQ(want.substr(0, 2), "00");
      want.replace(ZK_PPS_DETAIL_MSA_RATE_OFF, ZK_PPS_DETAIL_MSA_RATE_LEN, k.rate_shown);
      EXPECT_EQ(spoilt.PpsBytes(), want);
      // Holds for the detail MSA amount too, which stays zero in both claims when there is no MSA
      // part.
      EXPECT_EQ(spoilt.BillBytes(), digits.BillBytes());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, FailingTest, ::testing::ValuesIn(kFailing),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The accepted side of the limits in kFailing: 300.00 cm and 500.00 kg pass because the edits test
// for greater than. Month 13 passes because a birth date need only be digits and not zero.
TEST(CalculatorTest, EditBoundariesPass) {
  struct Case {
    const char* name;
    void (*set)(Claim&);
  } cases[] = {
      {"Height300", [](Claim& c) { Set(c.bill.height, "000030000"); }},
      {"Weight500", [](Claim& c) { Set(c.bill.weight, "000050000"); }},
      {"SpecialIndicator1", [](Claim& c) { Set(c.bill.special_pmt_ind, "1"); }},
      {"ConditionCodeSpaces", [](Claim& c) { Set(c.bill.cond_code, "  "); }},
      {"BirthMonth13", [](Claim& c) { Set(c.bill.birth_date, "19451399"); }},
      {"Revenue0881", [](Claim& c) { Set(c.bill.rev_code, "0881"); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Claim c;
    k.set(c);
    c.Run("ZKCAL100");
    EXPECT_EQ(Get(c.pps.rtc), "00");
  }
}

// ---- Final moves at byte level. ----

TEST(CalculatorTest, FailedClaimInDetailModeZerosTheOutputs) {
  // The constructor has switched detail mode on, which is what makes a failed run write into the
  // claim.
  Claim c;
  Set(c.bill.rev_code, "0820");
  c.Run("ZKCAL100");
  EXPECT_EQ(Get(c.bill.facility_rate), "000000000");
  // A text field in a paid claim, yet it gets zeros like the amounts, because one loop fills all
  // claim outputs with the same character.
  EXPECT_EQ(Get(c.bill.detail_hemo_capd), "00000000");
  EXPECT_EQ(Get(c.bill.detail_age), "000");
  EXPECT_EQ(Get(c.bill.detail_drug_factor), "00000");
  EXPECT_EQ(Get(c.bill.detail_msa_amount), "000000");
  EXPECT_EQ(Get(c.bill.detail_cbsa_amount), "000000");
  EXPECT_EQ(Get(c.bill.detail_base_rate), "000000");
  // The flag is an input, so it must survive the zeroing of the outputs around it.
  EXPECT_EQ(Get(c.bill.detail_flag), "T");
}

// A failed claim never reaches Pay, and the zeroing loop depends on the flag 'T', so nothing may
// write to the claim here.
TEST(CalculatorTest, FailedClaimOutsideDetailModeLeavesTheClaimUntouched) {
  Claim c;
  Set(c.bill.rev_code, "0820");
  Set(c.bill.detail_flag, " ");
  std::memset(c.bill.spare2, '%', sizeof c.bill.spare2);
  Set(c.bill.facility_rate, "000000000");
  // Taken after the setup and before the run, so the comparison covers the marked spare bytes as
  // well.
  std::string before = c.BillBytes();
  c.Run("ZKCAL100");
  EXPECT_EQ(c.BillBytes(), before);
}

TEST(CalculatorTest, PaidClaimWithoutDetailBlanksBothGroups) {
  Claim c;
  // Any flag other than 'T' takes the blanking branch; "F" has no meaning of its own to the
  // calculator.
  Set(c.bill.detail_flag, "F");
  std::memset(c.bill.spare1, '%', sizeof c.bill.spare1);
  std::memset(c.bill.spare3, '%', sizeof c.bill.spare3);
  c.Run("ZKCAL100");
  EXPECT_EQ(Get(c.pps.rtc), "00");
  std::string bill = c.BillBytes();
  EXPECT_EQ(bill.substr(40, 20), std::string(20, ' '));
  EXPECT_EQ(bill.substr(103, 20), std::string(20, ' '));
  // The facility rate is a payment output and not a detail, so blanking the groups must leave it
  // in place.
  EXPECT_EQ(Get(c.bill.facility_rate), "000014014");
  std::string pps = c.PpsBytes();
  // The record started out full of '#', so spaces here were written during the run.
  EXPECT_EQ(pps.substr(37, 20), std::string(20, ' '));
  EXPECT_EQ(pps.substr(88, 20), std::string(20, ' '));
  EXPECT_EQ(Get(c.pps.calc_version), "C10.0");
  EXPECT_EQ(Get(c.pps.composite_rate), "000014014");
}

TEST(CalculatorTest, SparePositionsNeverInfluenceTheResult) {
  Claim plain;
  plain.Run("ZKCAL080");
  Claim noisy;
  std::memset(noisy.bill.spare2, 0x7f, sizeof noisy.bill.spare2);
  noisy.Run("ZKCAL080");
  // Only the result records are compared, since the claims differ in the spare bytes by design.
  EXPECT_EQ(noisy.PpsBytes(), plain.PpsBytes());
}

// ---- Age and its bands. ----

TEST(CalculatorTest, AgeFromYearsAndMonths) {
  struct Case {
    const char* thru;
    const char* birth;
    int age;
  } cases[] = {
      {"20100301", "19450331", 65},  // same month: no decrement, days not looked at
      {"20100228", "19450331", 64},
      {"20100615", "00000101", 10},  // 2,010 years keep their low-order digits
      {"20100315", "20100515", 1},   // later in the through year: magnitude of -1
      {"20100615", "20120101", 2},   // later birth year: magnitude of -2
      {"20100615", "20110901", 0},   // -1, then one less: magnitude of 0
  };
  for (const auto& k : cases) {
    // Exactly eight characters without a terminator, as in the records. The calculators pass the
    // dates as numbers instead, so this exercises the character form of AgeInYears.
    char thru[8], birth[8];
    std::memcpy(thru, k.thru, 8);
    std::memcpy(birth, k.birth, 8);
    EXPECT_EQ(AgeInYears(thru, birth), k.age) << k.thru << " " << k.birth;
  }
}

TEST(CalculatorTest, AgeBandBoundaries) {
  struct Case {
    int age;
    // In thousandths: 1620 is 1.620. The ages in the table are the two ends of each band, so a
    // limit moved by one year fails.
    int factor_e3;
  } cases[] = {{0, 1620},  {17, 1620}, {18, 1223}, {44, 1223}, {45, 1055}, {59, 1055},
               {60, 1000}, {69, 1000}, {70, 1094}, {79, 1094}, {80, 1174}, {999, 1174}};
  for (const auto& k : cases) EXPECT_EQ(AgeFactor(k.age).units(), k.factor_e3) << k.age;
}

// At 160 cm and 45 kg the index is 45 / 2.56 = 17.5781, which is low. The 18-year-old gets both
// body factors; the 17-year-old gets 1.0000 for both and keeps only the age factor.
TEST(CalculatorTest, BodyFactorsOnlyAbove17) {
  struct Case {
    const char* birth;
    const char* bsa;
    const char* bmi;
    const char* age;
  } cases[] = {
      {"19920101", "08633", "11120", "1223"},  // 18
      {"19930101", "10000", "10000", "1620"},  // 17
  };
  for (const auto& k : cases) {
    Claim c;
    Set(c.bill.birth_date, k.birth);
    Set(c.bill.height, "000016000");
    Set(c.bill.weight, "000004500");
    c.Run("ZKCAL100");
    EXPECT_EQ(Get(c.pps.bsa_factor), k.bsa) << k.birth;
    EXPECT_EQ(Get(c.pps.bmi_factor), k.bmi) << k.birth;
    EXPECT_EQ(Get(c.pps.age_factor), k.age) << k.birth;
  }
}

TEST(CalculatorTest, BodyMassIndexBoundaries) {
  struct Case {
    const char* name;
    const char* height;
    const char* weight;
    const char* bmi_factor;
  } cases[] = {
      // 18.5 x 2.00^2 = 74.00 kg: exactly 18.5000 is not low.
      {"Exactly185", "000020000", "000007400", "10000"},
      // 73.99 / 4 = 18.4975: low.
      {"Below185", "000020000", "000007399", "11120"},
      // 0.01 cm: an index in the billions is huge, not low.
      {"TinyHeightHugeIndex", "000000001", "000000100", "10000"},
      {"IndexJustBelow1000", "000001000", "000000999", "10000"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The default claim is 65 years old. A minor would get 1.0000 on every row and the limit would
    // go untested.
    Claim c;
    Set(c.bill.height, k.height);
    Set(c.bill.weight, k.weight);
    c.Run("ZKCAL100");
    ASSERT_EQ(Get(c.pps.rtc), "00");
    EXPECT_EQ(Get(c.pps.bmi_factor), k.bmi_factor);
  }
}

// A body surface area of exactly 1.8400 has a factor of 1.0000.
TEST(CalculatorTest, PivotAreaHasUnitFactor) {
  // Find a height and weight whose area rounds to 1.8400.
  Claim c;
  // With the height fixed at 170 cm, the loop raises the weight from 70.00 kg in steps of 0.01 kg.
  // The factor starts at 0.9891, below 1, and climbs towards the pivot as the area grows.
  Set(c.bill.height, "000017000");
  bool found = false;
  for (int w = 7000; w < 8000 && !found; ++w) {
    // Nine digits plus the terminator that snprintf writes; Set takes the text as a string and so
    // copies the nine digits alone.
    char weight[10];
    std::snprintf(weight, sizeof weight, "%09d", w);
    Set(c.bill.weight, weight);
    Set(c.bill.detail_flag, "T");
    // One claim serves all the runs, so the rate written by the previous run is put back first.
    Set(c.bill.facility_rate, "000000000");
    c.Run("ZKCAL100");
    found = Get(c.pps.bsa_factor) == "10000";
  }
  EXPECT_TRUE(found);
}

// The calculators read the factors from the table made at build time; it
// holds 1.037^(k/1000) rounded half-up to 4 decimals for every exponent k.
// The reference here is the power in extended precision (64-bit
// significand), whose error in units of 0.0001 is some 1e-14; it decides
// the rounding of every exponent, none of which lies within kMargin of a
// half (the check says so if one ever did).
TEST(CalculatorTest, BsaFactorTableHoldsTheRoundedPowers) {
  // Far wider than the reference's own error of about 1e-14, so a value that clears it is certain
  // to be rounded in the right direction.
  constexpr long double kMargin = 1e-9L;
  for (std::int32_t k = kMinBsaExponentMilli; k <= kMaxBsaExponentMilli; ++k) {
    // The exponent k counts thousandths, and the scale of 10,000 turns the factor into table
    // units: k = 0 gives 10000, a factor of 1.0000.
    const long double scaled = 1e4L * std::pow(1.037L, static_cast<long double>(k) / 1000.0L);
    const long double floor = std::floor(scaled);
    ASSERT_GT(std::fabs(scaled - floor - 0.5L), kMargin) << "exponent " << k << " too near a half";
    const auto rounded = static_cast<std::int64_t>(scaled - floor >= 0.5L ? floor + 1 : floor);
    // An ASSERT stops at the first wrong entry; a table shifted by one would otherwise report
    // nearly every exponent.
    ASSERT_EQ(TabledBsaFactorE4(k), rounded) << "exponent " << k;
  }
  // Outside the range, the nearest end.
  EXPECT_EQ(TabledBsaFactorE4(kMinBsaExponentMilli - 1), 5125);
  // 6.1509 is 1.037^50, the largest factor in the table; larger exponents are held at it.
  EXPECT_EQ(TabledBsaFactorE4(kMaxBsaExponentMilli + 1), 61509);
}

// ---- Any bytes. ----

TEST(CalculatorTest, ArbitraryBytesGiveADefinedResult) {
  // The fixed seed makes the sequence the same on every run, so a failing iteration can be
  // repeated.
  std::mt19937 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    Claim c;
    auto* b = reinterpret_cast<unsigned char*>(&c.bill);
    // Mode 0 replaces the whole claim with random bytes. The other modes change about one byte in
    // eight, so that some claims stay close enough to valid to get past the early edits.
    int mode = i % 3;
    for (std::size_t k = 0; k < sizeof c.bill; ++k)
      if (mode == 0 || rng() % 8 == 0) b[k] = static_cast<unsigned char>(rng());
    // Random rate data on every fifth round. As 5 and 6 share no factor, each calculator gets its
    // turn with it.
    if (i % 5 == 0) {
      auto* m = reinterpret_cast<unsigned char*>(&c.msa);
      for (std::size_t k = 0; k < sizeof c.msa; ++k) m[k] = static_cast<unsigned char>(rng());
      auto* w = reinterpret_cast<unsigned char*>(&c.cbsa);
      for (std::size_t k = 0; k < sizeof c.cbsa; ++k) w[k] = static_cast<unsigned char>(rng());
    }
    const Calc& calc = kCalcs[i % 6];
    c.Run(calc.name);
    std::string rtc = Get(c.pps.rtc);
    // Whatever the input, the code must be one that the return-code table knows.
    ASSERT_NE(FindReturnCode(rtc.data()), nullptr) << rtc;
    ASSERT_EQ(Get(c.pps.calc_version), calc.id);
    // Amounts are checked for paid claims only: a failed run outside detail mode leaves the
    // claim's random bytes in the facility rate.
    if (rtc == "00") {
      for (char ch : Get(c.pps.composite_rate)) ASSERT_TRUE(ch >= '0' && ch <= '9');
      for (char ch : Get(c.bill.facility_rate)) ASSERT_TRUE(ch >= '0' && ch <= '9');
    }
  }
}

}  // namespace
}  // namespace zk
