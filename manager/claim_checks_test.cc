/*
 * Exercises the form checks through a table of claims that each vary one valid claim, tests of the
 * built record and of what is written back to the form, two tables of area codes, and a run over
 * pseudo-random field bytes. A claim goes from a TypedClaim through FormWith into a form block,
 * then through CheckClaim, which fills the bill and pps records that the assertions read. Today's
 * date is an argument of each call, so no outcome depends on the clock.
 */
#include "manager/claim_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "manager/manager.h"
#include "pricing/digits.h"
#include "test_support/fields.h"
#include "test_support/typed_claim.h"

namespace zk {
namespace {

using testing::Put;
using testing::Text;
using testing::TypedClaim;

// The parameter type accepts only a literal of eight characters and its terminator, so a date of
// another length does not compile. The terminator is not copied.
Today Day(const char (&ccyymmdd)[9]) {
  Today t;
  std::memcpy(t.date, ccyymmdd, 8);
  return t;
}

// Returns a copy of the start-up form with the claim typed on it. The shared state is set up again
// on each call and only the copy is typed on, so nothing carries over from one claim to the next.
FormDataBlock FormWith(const TypedClaim& c) {
  static ManagerState state;  // large; set up as start-up does
  InitManagerState(state, Day("20101215"));
  FormDataBlock form = state.form;
  testing::TypeClaim(form, c);
  return form;
}

// One row: the claim as typed, the day taken as today and the code that must end up in pps.rtc.
// The test copies eight bytes from today, so it may not be shorter. The name becomes part of the
// test's name and must be unique, without spaces or punctuation.
struct CheckCase {
  const char* name;
  TypedClaim claim;
  const char* today;
  const char* rtc;
};

class ClaimCheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ClaimCheckTable, GivesTheCodeOfTheDecidingCheck) {
  const CheckCase& c = GetParam();
  FormDataBlock form = FormWith(c.claim);
  BillRecord bill;
  PpsRecord pps;
  Today today;
  std::memcpy(today.date, c.today, 8);
  const bool ready = CheckClaim(form, bill, pps, today);
  EXPECT_EQ(Text(pps.rtc), c.rtc);
  EXPECT_EQ(ready, std::string(c.rtc) == "00");
  // A ready claim leaves form.rtc as it was, so the form's code is compared only after a failure.
  if (!ready) {
    EXPECT_EQ(Text(form.rtc), c.rtc) << "the form shows the failing code";
  }
}

// Takes the claim by value and a pointer to the member to replace, so calls can be nested to
// change several fields while kOk itself stays as it is.
TypedClaim With(TypedClaim c, std::string TypedClaim::*member, std::string value) {
  c.*member = std::move(value);
  return c;
}
// 2007 lies in both the MSA years (to 2008) and the CBSA years (from 2006), so with both codes
// blank each code check fails and the code that remains shows which check ran last. A wrong
// provider text leaves 90, a right one leaves 92, and filling in the CBSA code as well leaves 91.
TypedClaim Thru2007NoCodes(std::string provider) {
  TypedClaim c;
  c.thru = "06152007";
  c.msa = "";
  c.cbsa = "";
  c.provider = std::move(provider);
  return c;
}

// Rows and tests below lean on its details: the through date is 1 March 2010, the MSA code is
// blank and the condition code is NA. Moving only the through date into 2008 is therefore enough
// to get 91.
const TypedClaim kOk;  // a 2010 claim that passes every check

// Many rows sit on either side of a limit: birth year 1890 gives 76 and 1891 passes, and TEST
// gives 99 on 31 October but passes on 1 November. Where a row breaks several rules, the expected
// code shows their order. Birth on 1 February 2010, through date 15 January 2010 and a day in 2009
// set 74 and then 99 over it. With a blank CBSA code and a wrong provider text 99 stays, because
// CheckClaim skips those checks once a date check has failed.
INSTANTIATE_TEST_SUITE_P(
    Checks, ClaimCheckTable,
    ::testing::Values(
        CheckCase{"Valid2010Claim", kOk, "20101215", "00"},
        CheckCase{"LeapDayBirthIsValid", With(kOk, &TypedClaim::birth, "02292008"), "20101215", "00"},
        CheckCase{"LeapDayThruIsValid", With(With(kOk, &TypedClaim::thru, "02292008"), &TypedClaim::msa, "0040"),
                  "20101215", "00"},
        CheckCase{"Feb29In1900IsNotALeapDay", With(kOk, &TypedClaim::birth, "02291900"), "20101215", "76"},
        CheckCase{"Feb29In2009IsNoBirthDate", With(kOk, &TypedClaim::birth, "02292009"), "20101215", "76"},
        CheckCase{"Feb29In2009IsNoThruDate", With(kOk, &TypedClaim::thru, "02292009"), "20101215", "75"},
        CheckCase{"Feb29In2000IsALeapDay", With(kOk, &TypedClaim::birth, "02292000"), "20101215", "00"},
        CheckCase{"April31IsNoBirthDate", With(kOk, &TypedClaim::birth, "04311950"), "20101215", "76"},
        CheckCase{"April31IsNoThruDate", With(kOk, &TypedClaim::thru, "04312010"), "20101215", "75"},
        CheckCase{"Month13", With(kOk, &TypedClaim::birth, "13011950"), "20101215", "76"},
        CheckCase{"Month00", With(kOk, &TypedClaim::birth, "00011950"), "20101215", "76"},
        CheckCase{"Day00", With(kOk, &TypedClaim::birth, "01001950"), "20101215", "76"},
        CheckCase{"Day32", With(kOk, &TypedClaim::birth, "01321950"), "20101215", "76"},
        CheckCase{"Dec31IsValid", With(kOk, &TypedClaim::birth, "12311950"), "20101215", "00"},
        CheckCase{"BirthYear1890IsTooEarly", With(kOk, &TypedClaim::birth, "06011890"), "20101215", "76"},
        CheckCase{"BirthYear1891Passes", With(kOk, &TypedClaim::birth, "06011891"), "20101215", "00"},
        CheckCase{"BirthDateWithASpace", With(kOk, &TypedClaim::birth, "0601 950"), "20101215", "76"},
        CheckCase{"BirthDateOfZeros", With(kOk, &TypedClaim::birth, "00000000"), "20101215", "76"},
        CheckCase{"ThruYear2004IsTooEarly", With(kOk, &TypedClaim::thru, "12312004"), "20101215", "75"},
        CheckCase{"ThruDateWithALetter", With(kOk, &TypedClaim::thru, "0301201X"), "20101215", "75"},
        CheckCase{"BadBirthIsFoundBeforeBadThru",
                  With(With(kOk, &TypedClaim::birth, "13011950"), &TypedClaim::thru, "13012010"), "20101215",
                  "76"},
        CheckCase{"BirthEqualToThru", With(kOk, &TypedClaim::birth, "03012010"), "20101215", "74"},
        CheckCase{"BirthAfterThru", With(kOk, &TypedClaim::birth, "03022010"), "20101215", "74"},
        CheckCase{"BirthOneDayBeforeThru", With(kOk, &TypedClaim::birth, "02282010"), "20101215", "00"},
        CheckCase{"FutureYearFails", With(kOk, &TypedClaim::thru, "01152010"), "20091215", "99"},
        CheckCase{"TestAllowanceInDecember",
                  With(With(kOk, &TypedClaim::thru, "01152010"), &TypedClaim::msa, "TEST"), "20091215", "00"},
        CheckCase{"TestAllowanceInNovember",
                  With(With(kOk, &TypedClaim::thru, "01152010"), &TypedClaim::msa, "TEST"), "20091101", "00"},
        CheckCase{"NoTestAllowanceInOctober",
                  With(With(kOk, &TypedClaim::thru, "01152010"), &TypedClaim::msa, "TEST"), "20091031", "99"},
        CheckCase{"TestAllowanceIsOneYearOnly",
                  With(With(kOk, &TypedClaim::thru, "01152011"), &TypedClaim::msa, "TEST"), "20091215", "99"},
        CheckCase{"LowerCaseTestIsNotTest",
                  With(With(kOk, &TypedClaim::thru, "01152010"), &TypedClaim::msa, "test"), "20091215", "99"},
        CheckCase{"ThisYearIsNotTheFuture", kOk, "20100101", "00"},
        CheckCase{"FutureYearReplacesBirthNotBeforeThru",
                  With(With(kOk, &TypedClaim::thru, "01152010"), &TypedClaim::birth, "02012010"), "20091015",
                  "99"},
        CheckCase{"FutureYearStopsBeforeTheCodes",
                  With(With(With(kOk, &TypedClaim::thru, "01152010"), &TypedClaim::cbsa, ""), &TypedClaim::provider,
                       "x"),
                  "20091015", "99"},
        CheckCase{"MsaIgnoredAfter2008", With(kOk, &TypedClaim::msa, "1234"), "20101215", "00"},
        CheckCase{"TestHasNoDigitsFor2008",
                  With(With(kOk, &TypedClaim::thru, "06152008"), &TypedClaim::msa, "TEST"), "20101215", "91"},
        CheckCase{"MsaBlankFor2008", With(kOk, &TypedClaim::thru, "12312008"), "20101215", "91"},
        CheckCase{"MsaBlankIgnoredFor2009", With(kOk, &TypedClaim::thru, "01012009"), "20101215", "00"},
        CheckCase{"CbsaIgnoredIn2005",
                  With(With(kOk, &TypedClaim::thru, "06152005"), &TypedClaim::msa, "0040"), "20101215", "00"},
        CheckCase{"CbsaBlankIn2006",
                  With(With(With(kOk, &TypedClaim::thru, "01012006"), &TypedClaim::msa, "0040"),
                       &TypedClaim::cbsa, ""),
                  "20101215", "92"},
        CheckCase{"CbsaWithoutUsableDigits", With(kOk, &TypedClaim::cbsa, "ABCDE"), "20101215", "92"},
        CheckCase{"ProviderTextWrong", With(kOk, &TypedClaim::provider, "Independent Co"), "20101215", "90"},
        CheckCase{"ProviderTextCase", With(kOk, &TypedClaim::provider, "Hospital based"), "20101215", "90"},
        CheckCase{"HospitalBased", With(kOk, &TypedClaim::provider, "Hospital Based"), "20101215", "00"},
        CheckCase{"ProviderLastOfThreeFailures", Thru2007NoCodes("nothing"), "20101215", "90"},
        CheckCase{"CbsaAfterMsa", Thru2007NoCodes("Independent"), "20101215", "92"},
        CheckCase{"MsaAlone", With(Thru2007NoCodes("Independent"), &TypedClaim::cbsa, "10180"), "20101215", "91"}),
    [](const ::testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.name); });

TEST(CheckClaim, BuildsTheClaimRecord) {
  TypedClaim c;
  c.thru = "06152007";
  c.msa = "12";
  c.cbsa = "00012";
  c.cond = "73";
  c.rev = "841";
  c.height = "16550";
  c.weight = "07025";
  FormDataBlock form = FormWith(c);
  BillRecord bill;
  std::memset(&bill, 'Z', sizeof bill);  // nothing of an earlier claim survives
  PpsRecord pps;
  ASSERT_TRUE(CheckClaim(form, bill, pps, Day("20101215")));

  EXPECT_EQ(Text(bill.cond_code), "73");
  // The bill's fields are wider than the form's: the revenue code gains one leading zero, height
  // and weight gain four each.
  EXPECT_EQ(Text(bill.rev_code), "0841");
  EXPECT_EQ(Text(bill.height), "000016550");
  EXPECT_EQ(Text(bill.weight), "000007025");
  EXPECT_EQ(Text(bill.thru_date), "20070615");
  EXPECT_EQ(Text(bill.birth_date), "19450331");
  // Both codes are rural. The two digits of "12" move to the right end, and "00012" has its three
  // leading zeros replaced by spaces.
  EXPECT_EQ(Text(bill.msa_code), "  12");
  EXPECT_EQ(Text(bill.cbsa_code), "   12");
  EXPECT_EQ(Text(bill.provider_type), "41");
  EXPECT_EQ(Text(bill.detail_flag), "T");
  // No check writes the fields from here to detail_base_rate, so their values come from
  // InitFreshBill alone, and a leftover 'Z' would show.
  EXPECT_EQ(Text(bill.special_pmt_ind), " ");
  EXPECT_EQ(Text(bill.special_wage_index), "000000");
  EXPECT_EQ(Text(bill.facility_rate), "000000000");
  EXPECT_EQ(std::string(bill.detail_drug_factor, 20), std::string(20, ' '));
  EXPECT_EQ(Text(bill.spare2), std::string(16, ' '));
  EXPECT_EQ(std::string(bill.detail_base_rate, 19), std::string(19, ' '));
  // CheckClaim writes to pps after InitPps only when a check fails, so a ready claim leaves the
  // whole record equal to the initial image.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&pps), sizeof pps), std::string(kInitialPpsImage));

  // The normalised codes are written back to the form.
  EXPECT_EQ(Text(form.msa_code), "  12");
  EXPECT_EQ(Text(form.cbsa_code), "   12");
}

// kOk carries NA, which must become spaces in the bill and not be copied as the "73" above is.
TEST(CheckClaim, ConditionCodeNaMeansNone) {
  FormDataBlock form = FormWith(kOk);
  BillRecord bill;
  PpsRecord pps;
  ASSERT_TRUE(CheckClaim(form, bill, pps, Day("20101215")));
  EXPECT_EQ(Text(bill.cond_code), "  ");
}

// 1234 is a well-formed MSA code, yet a 2010 claim is past the MSA years, so it is dropped without
// failing the claim.
TEST(CheckClaim, MsaCodeAfter2008IsBlankedOnFormAndClaim) {
  FormDataBlock form = FormWith(With(kOk, &TypedClaim::msa, "1234"));
  BillRecord bill;
  PpsRecord pps;
  ASSERT_TRUE(CheckClaim(form, bill, pps, Day("20101215")));
  EXPECT_EQ(Text(form.msa_code), "    ");
  EXPECT_EQ(Text(bill.msa_code), "    ");
}

// After 2008 TEST is copied without going through NormaliseAreaCode, which would refuse it for
// having no digits.
TEST(CheckClaim, TestIsPassedOnAfter2008) {
  FormDataBlock form = FormWith(With(With(kOk, &TypedClaim::thru, "03012009"), &TypedClaim::msa, "TEST"));
  BillRecord bill;
  PpsRecord pps;
  ASSERT_TRUE(CheckClaim(form, bill, pps, Day("20101215")));
  EXPECT_EQ(Text(form.msa_code), "TEST");
  EXPECT_EQ(Text(bill.msa_code), "TEST");
}

// A 2005 claim needs an MSA code, so 0040 is typed to avoid 91. The CBSA code that gets blanked is
// the one kOk brings along.
TEST(CheckClaim, CbsaCodeBefore2006IsBlankedOnFormAndClaim) {
  FormDataBlock form = FormWith(With(With(kOk, &TypedClaim::thru, "06152005"), &TypedClaim::msa, "0040"));
  BillRecord bill;
  PpsRecord pps;
  ASSERT_TRUE(CheckClaim(form, bill, pps, Day("20101215")));
  EXPECT_EQ(Text(form.cbsa_code), "     ");
  EXPECT_EQ(Text(bill.cbsa_code), "     ");
}

// The failure is a birth date, 30 February, because the checks then end before the area codes. A
// later failure could also rewrite the typed codes on the form, and the comparison of the whole
// form would not hold.
TEST(CheckClaim, FailedCheckKeepsThePreviousResultsOnTheForm) {
  FormDataBlock form = FormWith(With(kOk, &TypedClaim::birth, "02302000"));
  Put(form.composite_rate, "000014014");
  Put(form.calc_version, "C10.0");
  Put(form.thru_date_text, "03/01/2010");
  const FormDataBlock before = form;
  BillRecord bill;
  PpsRecord pps;
  ASSERT_FALSE(CheckClaim(form, bill, pps, Day("20101215")));
  EXPECT_EQ(Text(form.rtc), "76");
  // Putting the old return code back lets one byte comparison cover every other field of the form.
  Put(form.rtc, Text(before.rtc));
  EXPECT_EQ(std::memcmp(&form, &before, sizeof form), 0) << "only the return code changed";
}

// ReorderFormDate writes the reordered digits before it judges them, so month 13 still reaches the
// bill as 19501301. The checks end there, which leaves the through date at its initial zeros.
TEST(CheckClaim, FailedBirthDateStillFillsTheClaimDateSoFar) {
  FormDataBlock form = FormWith(With(kOk, &TypedClaim::birth, "13011950"));
  BillRecord bill;
  PpsRecord pps;
  ASSERT_FALSE(CheckClaim(form, bill, pps, Day("20101215")));
  EXPECT_EQ(Text(bill.birth_date), "19501301");
  EXPECT_EQ(Text(bill.thru_date), "00000000");
}

// Both texts must be as wide as the code, four characters for MSA and five for CBSA, with blanks
// written out, since the tests copy or compare exactly that many. The normalised text is compared
// on failure too, and is then all spaces.
struct NormaliseCase {
  const char* typed;
  const char* normalised;
  bool ok;
};

class MsaNormalisation : public ::testing::TestWithParam<NormaliseCase> {};
TEST_P(MsaNormalisation, KeysTheCode) {
  const NormaliseCase& c = GetParam();
  // The output starts unset, so the comparison also requires NormaliseAreaCode to write every
  // position, even when it returns false.
  char typed[4], out[4];
  std::memcpy(typed, c.typed, 4);
  EXPECT_EQ(NormaliseAreaCode(typed, out), c.ok);
  EXPECT_EQ(std::string(out, 4), c.normalised) << "typed '" << c.typed << "'";
}
// In "123 " the digits are collected from the right into " 123"; that is one short of a whole code
// and the text starts with a digit, so the first place becomes '0'. " 123" starts with a space and
// keeps it. A single digit such as "5   " gets a '0' in front of it. "0050" loses its two zeros
// because its third character is not 4, 6 or 8.
INSTANTIATE_TEST_SUITE_P(Examples, MsaNormalisation,
                         ::testing::Values(NormaliseCase{"12  ", "  12", true},   // left-justified rural
                                           NormaliseCase{"5   ", "  05", true},   // one digit
                                           NormaliseCase{"0012", "  12", true},   // leading zeros
                                           NormaliseCase{"0040", "0040", true},   // urban 00x0 codes stay
                                           NormaliseCase{"0060", "0060", true},
                                           NormaliseCase{"0080", "0080", true},
                                           NormaliseCase{"0050", "  50", true},
                                           NormaliseCase{"1234", "1234", true},
                                           NormaliseCase{"  12", "  12", true},   // already keyed
                                           NormaliseCase{" 5  ", "  05", true},
                                           NormaliseCase{"123 ", "0123", true},   // three digits, digit first
                                           NormaliseCase{" 123", " 123", true},   // three digits, space first
                                           NormaliseCase{"1-23", "0123", true},
                                           NormaliseCase{"A123", " 123", true},
                                           NormaliseCase{"TEST", "    ", false},  // no digit at all
                                           NormaliseCase{"    ", "    ", false}));

// At width five a rural code needs three leading zeros instead of two, the exception for 4, 6 and
// 8 does not apply, and four digits are usable only when the text starts with one.
class CbsaNormalisation : public ::testing::TestWithParam<NormaliseCase> {};
TEST_P(CbsaNormalisation, KeysTheCode) {
  const NormaliseCase& c = GetParam();
  char typed[5], out[5];
  std::memcpy(typed, c.typed, 5);
  EXPECT_EQ(NormaliseAreaCode(typed, out), c.ok);
  EXPECT_EQ(std::string(out, 5), c.normalised) << "typed '" << c.typed << "'";
}
// "1234 " and " 1234" hold the same digits, but the second starts with a space, so the digits
// already collected are wiped and the code is refused. "1 2 3" has only three digits and returns
// before that rule. "00100" is a whole code with just two leading zeros, so it stays as typed.
INSTANTIATE_TEST_SUITE_P(Examples, CbsaNormalisation,
                         ::testing::Values(NormaliseCase{"00012", "   12", true},  // leading zeros
                                           NormaliseCase{"10180", "10180", true},
                                           NormaliseCase{"00100", "00100", true},  // only "000" is rural
                                           NormaliseCase{"12   ", "   12", true},
                                           NormaliseCase{"5    ", "   05", true},
                                           NormaliseCase{"123  ", "  123", true},
                                           NormaliseCase{"1234 ", " 1234", true},  // four digits, digit first
                                           NormaliseCase{" 1234", "     ", false}, // four digits, space first
                                           NormaliseCase{"A1234", "     ", false},
                                           NormaliseCase{"ABCDE", "     ", false},
                                           NormaliseCase{"1 2 3", "  123", true}));

}  // namespace
}  // namespace zk

namespace zk {
namespace {

// Any bytes in the typed fields: the checks end with one of the known codes,
// write only the fields they own, and a ready claim is well formed.
TEST(CheckClaim, AnyTypedBytesGiveAKnownOutcome) {
  // The fixed seed makes every run draw the same bytes, so a failure can be repeated. The shifts
  // form a xorshift generator, whose state must not start at zero, as it would then stay zero.
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // Bytes biased towards the interesting ones: digits, spaces, letters.
  auto byte = [&] {
    // The lowest two bits choose the kind of byte and the bits from the eighth up choose its
    // value, so one draw serves both choices.
    const std::uint64_t r = next();
    switch (r % 4) {
      case 0: return static_cast<char>('0' + (r >> 8) % 10);
      case 1: return ' ';
      // The literal has eleven characters before its terminator, one of them a NUL, which is why
      // the index is taken modulo 11.
      case 2: return static_cast<char>("TESTNA\x00\xff/-."[(r >> 8) % 11]);
      default: return static_cast<char>(r >> 8);
    }
  };
  const std::string known = "00 74 75 76 90 91 92 99";
  TypedClaim base;
  for (int i = 0; i < 20000; ++i) {
    FormDataBlock form = FormWith(base);
    // The generic parameter lets one lambda fill fields of different widths. About two fields in
    // three are overwritten; if all were, hardly any date would be valid and the assertions on
    // ready claims would seldom run.
    auto scramble = [&](auto& f) {
      if (next() % 3 == 0) return;  // keep some fields valid
      for (char& c : f) c = byte();
    };
    scramble(form.provider_type);
    scramble(form.msa_code);
    scramble(form.cbsa_code);
    scramble(form.birth_date);
    scramble(form.thru_date);
    scramble(form.height);
    scramble(form.weight);
    scramble(form.rev_code);
    scramble(form.cond_code);
    const FormDataBlock before = form;
    BillRecord bill;
    PpsRecord pps;
    Today today;
    // The two days reach different branches. In December 2009 the base claim's 2010 through date
    // is in the future and passes only with TEST; in October 2010 it is in the current year.
    std::memcpy(today.date, next() % 2 ? "20091215" : "20101015", 8);
    const bool ready = CheckClaim(form, bill, pps, today);
    const std::string rtc = Text(pps.rtc);
    ASSERT_NE(known.find(rtc), std::string::npos) << rtc;
    ASSERT_EQ(ready, rtc == "00");
    // Only the codes and the return code of the form may change.
    FormDataBlock masked = form;
    std::memcpy(masked.msa_code, before.msa_code, sizeof masked.msa_code);
    std::memcpy(masked.cbsa_code, before.cbsa_code, sizeof masked.cbsa_code);
    std::memcpy(masked.rtc, before.rtc, sizeof masked.rtc);
    ASSERT_EQ(std::memcmp(&masked, &before, sizeof masked), 0);
    // Height, weight, revenue code and condition code may hold any bytes even now, because
    // CheckClaim moves them without checking them; hence no assertion on them here.
    if (ready) {
      ASSERT_TRUE(AllDigits(bill.thru_date));
      ASSERT_TRUE(AllDigits(bill.birth_date));
      // Digits in CCYYMMDD order sort by date, so comparing bytes compares days.
      ASSERT_LT(std::memcmp(bill.birth_date, bill.thru_date, 8), 0);
      ASSERT_EQ(bill.detail_flag[0], 'T');
      ASSERT_TRUE(Equals(bill.provider_type, "40") || Equals(bill.provider_type, "41"));
      // No field of the form feeds the facility rate, so whatever was typed it keeps the zeros of
      // the initial image.
      ASSERT_EQ(std::memcmp(bill.facility_rate, "000000000", 9), 0);
    }
  }
}

}  // namespace
}  // namespace zk
