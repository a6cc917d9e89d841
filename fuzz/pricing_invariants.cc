/*
 * Compares the claim as it was passed with the claim and result a pricing call left, and aborts at
 * the first rule that does not hold. CheckOutcome divides results by version id: those marked
 * "D10.0" are judged as driver decisions, the others go to CheckCalculatorOutcome, which separates
 * paid from failed. Where a result should carry little, the expected record is built whole and
 * compared byte for byte, so a stray write anywhere in it is caught. CheckDriverScreening instead
 * works out from the input claim which codes or which calculator's id may come back. No state is
 * kept between calls.
 */
#include "fuzz/pricing_invariants.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/check.h"
#include "base/printable.h"
#include "pricing/digits.h"
#include "pricing/return_codes.h"

namespace zk::fuzz {
namespace {

// The codes a calculator sets. "60" and "98" only reach a caller that
// calls a calculator directly with rate data or a through date the driver
// would never pass.
constexpr const char* kCalculatorCodes[] = {"00", "52", "53", "54", "55", "56",
                                            "57", "58", "60", "71", "72", "98"};
// The codes the driver sets itself, with "D10.0" in the result.
constexpr const char* kDriverCodes[] = {"01", "50", "60", "61", "62", "97", "98"};
// The codes only the manager's own screen checks set.
constexpr const char* kManagerOnlyCodes[] = {"74", "75", "76", "90", "91", "92", "99"};

// Compares exactly two bytes, so `code2` needs no terminator and can be a record field such as
// `rtc`. N is deduced from the table, so adding a code needs no change here.
template <std::size_t N>
bool OneOf(const char* code2, const char* const (&codes)[N]) {
  for (const char* c : codes)
    if (std::memcmp(code2, c, 2) == 0) return true;
  return false;
}

const char* Bytes(const void* p) { return static_cast<const char*>(p); }

void Dump(const char* label, const void* p, std::size_t n) {
  std::fprintf(stderr, "  %-7s \"", label);
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    // A quote or backslash in the data is written as hex too, so it cannot be mistaken for the
    // closing quote or the start of an escape: a backslash comes out as \x5c.
    if (IsPrintableAscii(b[i]) && b[i] != '"' && b[i] != '\\') {
      std::fputc(b[i], stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", b[i]);
    }
  }
  std::fprintf(stderr, "\"\n");
}

bool SameBytes(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

bool AllSpaces(const void* p, std::size_t n) {
  const char* b = Bytes(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] != ' ') return false;
  return true;
}

// The result record as the initial image with the return code and the id of
// `pps` (and, for the driver's "01", its composite rate): what every failed
// or driver-decided claim must come back as.
PpsRecord InitialShapeOf(const PpsRecord& pps, bool keep_composite_rate) {
  // The code and id are taken from the result under test, so a comparison with this image can
  // never fail on them. Callers must check both separately. The same holds for the composite rate
  // when it is kept.
  PpsRecord expected;
  InitPps(expected);
  Copy(expected.rtc, pps.rtc);
  Copy(expected.calc_version, pps.calc_version);
  if (keep_composite_rate) Copy(expected.composite_rate, pps.composite_rate);
  return expected;
}

// The claim a failed calculator run leaves: untouched, or in detail mode
// with its output fields zeros.
BillRecord FailedClaimOf(const BillRecord& before) {
  BillRecord expected = before;
  // Works on a copy of the claim as passed, so every field not filled here must come back with its
  // old bytes. Any flag other than 'T' expects no change at all.
  if (before.detail_flag[0] == 'T') {
    Fill(expected.detail_drug_factor, '0');
    Fill(expected.detail_msa_amount, '0');
    Fill(expected.detail_cbsa_amount, '0');
    Fill(expected.facility_rate, '0');
    Fill(expected.detail_base_rate, '0');
    Fill(expected.detail_hemo_capd, '0');
    Fill(expected.detail_age, '0');
  }
  return expected;
}

bool IsCalculatorId(const char (&id)[5]) {
  // Starts at 1 because entry 0 is the driver's own id, "D10.0".
  for (std::size_t i = 1; i < kVersionIdCount; ++i)
    if (std::memcmp(id, kVersionIds[i], 5) == 0) return true;
  return false;
}

// N is the width of the field, and memcmp reads N bytes from each value, so every value listed
// must have at least N characters.
template <std::size_t N>
bool FactorIn(const char (&field)[N], std::initializer_list<const char*> values) {
  for (const char* v : values)
    if (std::memcmp(field, v, N) == 0) return true;
  return false;
}

// The add-on form " A" + two digits + five spaces around them, or the
// ratio form of eight digits with a zero first.
bool IsHemoCapdText(const char (&t)[8]) {
  // For example, " A 12   " passes as the add-on form and "01234567" as the ratio form, while
  // "12345678" fails both because its first digit is not zero.
  bool addon = t[0] == ' ' && t[1] == 'A' && t[2] == ' ' && IsDigit(t[3]) && IsDigit(t[4]) &&
               t[5] == ' ' && t[6] == ' ' && t[7] == ' ';
  bool ratio = AllDigits(t) && t[0] == '0';
  return addon || ratio;
}

// Holds references only, so it must not outlive the three records. Since Broken() does not return,
// code after a Require() can rely on its rule, and only the first broken rule is reported.
struct Checker {
  const BillRecord& before;
  const BillRecord& after;
  const PpsRecord& pps;
  void Require(bool ok, std::string_view rule) const {
    if (!ok) Broken(rule, before, after, pps);
  }
};

void CheckPaid(const Checker& c) {
  const BillRecord& b = c.before;
  const BillRecord& a = c.after;
  const PpsRecord& p = c.pps;
  c.Require(Equals(p.rtc, "00"), "a calculator pays only with 00");
  c.Require(SameBytes(p.cond_code, b.cond_code, 2) && SameBytes(p.rev_code, b.rev_code, 4) &&
                SameBytes(p.msa_code, b.msa_code, 4) && SameBytes(p.cbsa_code, b.cbsa_code, 5),
            "a paid result copies the claim's codes");
  c.Require(AllDigits(p.wage_adj_rate) && AllDigits(p.composite_rate) && AllDigits(p.labor_share) &&
                AllDigits(p.nonlabor_share) && AllDigits(p.age_factor) && AllDigits(p.bsa_factor) &&
                AllDigits(p.bmi_factor) && AllDigits(p.budget_neutrality),
            "a paid result's amounts and factors are all digits");
  c.Require(AllDigits(a.facility_rate), "a paid claim's case-mix rate is all digits");
  // Both shares were found to be digits above, so their values can be added. The whole is 100000:
  // shares of 053711 and 046289 pass, and a sum one unit off fails.
  c.Require(DigitsValue(p.labor_share) + DigitsValue(p.nonlabor_share) == 100000,
            "labour and non-labour shares make the whole");
  c.Require(FactorIn(p.age_factor, {"1620", "1223", "1055", "1000", "1094", "1174"}),
            "the age factor is one of the six");
  c.Require(FactorIn(p.bmi_factor, {"10000", "11120"}), "the BMI factor is 1.0000 or 1.1120");
  c.Require(AllSpaces(p.spare1, sizeof p.spare1) && AllSpaces(p.spare2, sizeof p.spare2),
            "the result's spares stay spaces");

  const char* bb = Bytes(&b);
  const char* ab = Bytes(&a);
  // Inputs and the never-used spare: offsets 0-39 and 60-93.
  c.Require(SameBytes(ab, bb, ZK_BILL_DETAIL_DRUG_FACTOR_OFF), "the claim's inputs are not changed");
  // The length is the distance between the two offsets, 94 - 60 = 34 bytes, so the compare stops
  // just before the facility rate, which a calculator may write.
  c.Require(SameBytes(ab + ZK_BILL_SPARE2_OFF, bb + ZK_BILL_SPARE2_OFF,
                      ZK_BILL_FACILITY_RATE_OFF - ZK_BILL_SPARE2_OFF),
            "the claim's spare 60-75 and inputs 76-93 are not changed");

  if (b.detail_flag[0] == 'T') {
    c.Require(AllDigits(a.detail_drug_factor) && AllDigits(a.detail_msa_amount) &&
                  AllDigits(a.detail_cbsa_amount) && AllDigits(a.detail_base_rate) &&
                  AllDigits(a.detail_age),
              "a paid claim's detail amounts are all digits");
    c.Require(IsHemoCapdText(a.detail_hemo_capd), "the hemo/CAPD detail has one of its two forms");
    c.Require(AllDigits(p.detail_wage_index) && AllDigits(p.detail_labor_share) &&
                  AllDigits(p.detail_msa_share) && AllDigits(p.detail_cbsa_share),
              "a paid result's detail values are all digits");
    // A version with no MSA share copies the MSA rate as it was passed.
    c.Require(AllDigits(p.detail_msa_rate) || Equals(p.detail_msa_share, "000"),
              "a paid result that blends in the MSA rate shows it as digits");
    c.Require(SameBytes(p.detail_labor_share, p.labor_share, 6),
              "the detail labour share is the labour share");
    // The shares are percentages, already known to be digits: 025 and 075 pass, and an MSA share
    // of 000 needs a CBSA share of 100.
    c.Require(DigitsValue(p.detail_msa_share) + DigitsValue(p.detail_cbsa_share) == 100,
              "the blend shares make the whole");
    c.Require(SameBytes(a.spare1, b.spare1, 3) && SameBytes(a.spare3, b.spare3, 2) &&
                  a.detail_flag[0] == 'T',
              "in detail mode the claim's spares and flag are not changed");
  } else {
    c.Require(AllSpaces(ab + kBillDetailGroup1Off, kBillDetailGroupLen) &&
                  AllSpaces(ab + kBillDetailGroup2Off, kBillDetailGroupLen),
              "outside detail mode both claim detail groups are blanked");
    c.Require(AllSpaces(Bytes(&p) + kPpsDetailAreaOff, kPpsAreaLen) &&
                  AllSpaces(Bytes(&p) + kPpsTailOff, kPpsAreaLen),
              "outside detail mode the result's detail area and tail are spaces");
  }
}

}  // namespace

[[noreturn]] void Broken(std::string_view rule, const BillRecord& before, const BillRecord& after,
                         const PpsRecord& pps) {
  // A string_view need not end in a zero byte, so its length is passed as the precision.
  std::fprintf(stderr, "pricing rule broken: %.*s\n", static_cast<int>(rule.size()), rule.data());
  Dump("before", &before, sizeof before);
  Dump("after", &after, sizeof after);
  Dump("result", &pps, sizeof pps);
  std::abort();
}

void CheckCalculatorOutcome(const BillRecord& before, const BillRecord& after,
                            const PpsRecord& pps) {
  const Checker c{before, after, pps};
  // The id and code are checked before the whole-record compare below, which copies them into its
  // expected image and so cannot judge them.
  c.Require(IsCalculatorId(pps.calc_version), "a calculator's result names a calculator");
  c.Require(OneOf(pps.rtc, kCalculatorCodes), "a calculator sets only its own codes");
  if (IsPaid(pps.rtc)) {
    CheckPaid(c);
    return;
  }
  PpsRecord expected = InitialShapeOf(pps, /*keep_composite_rate=*/false);
  c.Require(SameBytes(&pps, &expected, sizeof pps),
            "a failed result is the initial image apart from code and id");
  BillRecord expected_bill = FailedClaimOf(before);
  c.Require(SameBytes(&after, &expected_bill, sizeof after),
            "a failed claim is untouched, or in detail mode has its outputs zeroed");
}

void CheckOutcome(const BillRecord& before, const BillRecord& after, const PpsRecord& pps) {
  const Checker c{before, after, pps};
  c.Require(FindReturnCode(pps.rtc) != nullptr, "the return code is one the system defines");
  c.Require(!OneOf(pps.rtc, kManagerOnlyCodes), "the pricer never sets a manager's code");
  bool known_id = false;
  for (const char* id : kVersionIds) known_id = known_id || SameBytes(pps.calc_version, id, 5);
  c.Require(known_id, "the version id is one of the driver's and the calculators'");
  if (!Equals(pps.calc_version, "D10.0")) {
    CheckCalculatorOutcome(before, after, pps);
    return;
  }
  c.Require(OneOf(pps.rtc, kDriverCodes), "a result the driver decided has a driver's code");
  c.Require(SameBytes(&after, &before, sizeof after), "the driver never changes the claim");
  // Only "01" may carry a rate. For any other driver code the composite rate must still hold its
  // initial value.
  bool on_bill = Equals(pps.rtc, "01");
  PpsRecord expected = InitialShapeOf(pps, on_bill);
  c.Require(SameBytes(&pps, &expected, sizeof pps),
            "a driver's result is the initial image apart from code, id and rate on the bill");
  if (on_bill) {
    // The expected image took its rate from the result itself, so this is the check that ties the
    // rate to the claim. It must also be digits and not all zeros.
    c.Require(SameBytes(pps.composite_rate, before.facility_rate, 9) &&
                  AllDigits(before.facility_rate) && !AllChar(before.facility_rate, '0'),
              "a rate on the bill is paid unchanged");
  }
}

const char* WindowCalculatorId(const char (&thru_date)[8]) {
  // For eight digits, byte order is the same as numeric order, which the memcmp tests below depend
  // on.
  ZK_CHECK(AllDigits(thru_date));
  // Newest first.
  for (int calc = kCalcCount; calc-- > 0;) {
    const RateYear& year = kRateYears[calc];
    // Both bounds are exclusive: with bounds 20071231 and 20090101, the dates 20080101 to 20081231
    // are inside and the bounds themselves are not.
    if (std::memcmp(thru_date, year.after, 8) > 0 && std::memcmp(thru_date, year.before, 8) < 0)
      return year.id;
  }
  return nullptr;
}

// The order of the tests is part of the model: the first that applies decides, and later ones may
// assume that earlier ones did not. `after` is not compared here, only shown in a report.
void CheckDriverScreening(const BillRecord& before, const BillRecord& after,
                          const PpsRecord& pps) {
  const Checker c{before, after, pps};
  const bool by_driver = Equals(pps.calc_version, "D10.0");
  // The code alone is not enough: "98", for one, is also in the calculators' list, so the result
  // must carry the driver's id as well.
  auto expect_driver = [&](const char (&code)[3], std::string_view rule) {
    c.Require(by_driver && Equals(pps.rtc, code), rule);
  };
  // The digit test is needed besides the compare, since letters sort above digits and "2008AB01"
  // would pass as late enough. It also meets the precondition of WindowCalculatorId() below.
  if (std::memcmp(before.thru_date, kFirstThruDate, 8) < 0 || !AllDigits(before.thru_date)) {
    return expect_driver("98", "a through date before 2006 or not all digits gives 98");
  }
  if (!AllDigits(before.facility_rate)) {
    return expect_driver("50", "a facility rate that is not all digits gives 50");
  }
  // The rate is known to be digits by now, so not being all zeros means a real amount.
  if (!AllChar(before.facility_rate, '0')) {
    return expect_driver("01", "a rate on the bill gives 01");
  }
  // The last MSA date itself still counts as a blend year.
  const bool blend_years = std::memcmp(before.thru_date, kLastMsaThruDate, 8) <= 0;
  if (blend_years && AllChar(before.msa_code, ' ')) {
    return expect_driver("50", "a blank MSA code before 2009 gives 50");
  }
  const bool special = before.special_pmt_ind[0] == '1';
  if (!special && AllChar(before.cbsa_code, ' ')) {
    return expect_driver("61", "a blank CBSA code without special index gives 61");
  }
  const char* window_id = WindowCalculatorId(before.thru_date);
  if (by_driver) {
    // The model does no table lookups, so for a claim that passed screening it accepts a set of
    // codes rather than one. "60" is allowed only in blend years, and "98" only when no window
    // holds the date.
    c.Require(Equals(pps.rtc, "61") || Equals(pps.rtc, "62") || Equals(pps.rtc, "97") ||
                  (blend_years && Equals(pps.rtc, "60")) ||
                  (window_id == nullptr && Equals(pps.rtc, "98")),
              "after screening the driver stops only for a wage-area code or the last window");
    c.Require(!(special && (Equals(pps.rtc, "61") || Equals(pps.rtc, "62"))),
              "a special wage index skips the CBSA table");
    return;
  }
  // The null test comes first, so a calculator's result for a date outside every window is
  // reported instead of comparing with a null id.
  c.Require(window_id != nullptr && SameBytes(pps.calc_version, window_id, 5),
            "the claim is priced by the calculator of its through date's window");
  // No claim is paid with a wage index it does not have.
  if (IsPaid(pps.rtc) && !special && before.detail_flag[0] == 'T') {
    // Tested only in detail mode, where CheckPaid() requires this field to be digits.
    c.Require(!AllChar(pps.detail_wage_index, '0'), "a claim is never paid with a zero wage index");
  }
}

}  // namespace zk::fuzz
