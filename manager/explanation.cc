/*
 * Turns a priced claim's two records into the fixed-width text and digit fields of the form.
 * FillFormFromRecords checks the return code, copies the results, then hands over to
 * ComputeExplanation, which fills the note, the MSA column and the CBSA column in turn. Each of
 * the three clears its own fields first, so an early return or a shorter text leaves nothing from
 * the previous claim. The blend lines read the shares back from the form, so those copies have to
 * come first.
 */
#include "manager/explanation.h"

#include <cstring>
#include <string_view>

#include "base/check.h"
#include "pricing/digits.h"
#include "pricing/rate_years.h"

namespace zk {
namespace {

// Writes |text| left-justified into |field|, padded with spaces.
// REQUIRES: the text fits.
template <std::size_t N>
void SetPadded(char (&field)[N], std::string_view text) {
  // A text as long as the field is allowed and leaves no padding; no terminating NUL is written.
  ZK_CHECK(text.size() <= N);
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), text.size());
}

// The value of a 9(4)V99 field in cents, or 0 when it is not all digits.
template <std::size_t N>
std::int64_t CentsOrZero(const char (&field)[N]) {
  return DigitsValueOr(field, 0);
}

// The first year priced and the last with an MSA part.
constexpr std::string_view kFirstYear(kFirstThruDate, 4);
constexpr std::string_view kLastMsaYear(kLastMsaThruDate, 4);

bool RevCodeIs(const BillRecord& bill, const char (&code)[5]) { return Equals(bill.rev_code, code); }

void ComputeTrainingNote(const BillRecord& bill, FormDataBlock& form) {
  SetPadded(form.training_text, kTrainingHeading);
  Fill(form.note_1, ' ');
  Fill(form.note_2, ' ');
  Fill(form.note_3, ' ');

  const bool training = Equals(bill.cond_code, "73");
  const bool home = Equals(bill.cond_code, "74");
  // Characters 3 and 4, counted from zero, hold the add-on: " A 20   " gives "20".
  auto addon_from_claim = [&] { std::memcpy(form.addon_amount, bill.detail_hemo_capd + 3, 2); };

  if (training && (RevCodeIs(bill, "0821") || RevCodeIs(bill, "0831") || RevCodeIs(bill, "0851"))) {
    SetPadded(form.note_1, kNoteHemoPeritonealCcpd);
    addon_from_claim();
  } else if (training && RevCodeIs(bill, "0841")) {
    SetPadded(form.note_1, kNoteCapd);
    addon_from_claim();
  } else if (home && (RevCodeIs(bill, "0841") || RevCodeIs(bill, "0851"))) {
    // Replaces the Training heading set above; with condition 74, a revenue code other than these
    // two falls to the last branch.
    SetPadded(form.training_text, RevCodeIs(bill, "0841") ? kCapdDailyRate : kCcpdDailyRate);
    SetPadded(form.note_1, kNoteHome1);
    SetPadded(form.note_2, kNoteHome2);
    SetPadded(form.note_3, kNoteHome3);
    SetText(form.addon_amount, "00");
  } else {
    SetPadded(form.training_text, kTrainingDoesNotApply);
    SetText(form.addon_amount, "00");
  }
}

void ComputeMsaColumn(const BillRecord& bill, const PpsRecord& pps, FormDataBlock& form) {
  for (auto& line : form.msa_text) Fill(line, ' ');
  Fill(form.msa_base_rate, '0');
  for (auto& amount : form.msa_amount) Fill(amount, '0');

  const std::string_view year(bill.thru_date, 4);
  // Four-digit years compare as text in the same order as the numbers.
  if (year > kLastMsaYear) {
    SetPadded(form.msa_text[0], kMsaNotRelevant);
    return;
  }
  if (year < kFirstYear) return;

  char line[sizeof form.msa_text[1]];
  std::memset(line, ' ', sizeof line);
  std::size_t at = 0;
  auto append = [&](std::string_view s) {
    std::memcpy(line + at, s.data(), s.size());
    at += s.size();
  };
  // With share 075 and year 2006 the line reads "075 % blend for 2006", 20 of its 31 characters;
  // the rest stay spaces.
  append(std::string_view(form.msa_share, sizeof form.msa_share));
  append(kMsaBlendFor);
  append(year);
  std::memcpy(form.msa_text[1], line, sizeof line);
  Copy(form.msa_amount[0], bill.detail_msa_amount);

  // In cents, 13546 raised once is 13763, and raised again from that rounded value is 13983. A
  // rate that is not all digits becomes 0 and stays 0.
  const std::int64_t r1 = RaiseMsaRateCents(CentsOrZero(pps.detail_msa_rate));
  const std::int64_t r2 = RaiseMsaRateCents(r1);
  std::int64_t base_cents = r2;
  // 2007 has two rates, told apart by the calculation version: C07.0 keeps the rate raised once,
  // other 2007 versions take the rate raised twice.
  if (year == "2006" || (year == "2007" && Equals(pps.calc_version, "C07.0"))) base_cents = r1;
  std::memset(form.msa_text[0], ' ', sizeof form.msa_text[0]);
  std::memcpy(form.msa_text[0], year.data(), 4);
  std::memcpy(form.msa_text[0] + 4, kMsaYearDots, sizeof kMsaYearDots - 1);
  PutDigits(form.msa_base_rate, base_cents);
}

void ComputeCbsaColumn(const BillRecord& bill, const PpsRecord& pps, FormDataBlock& form) {
  for (auto& line : form.cbsa_text) Fill(line, ' ');
  Fill(form.cbsa_base_rate, '0');
  Fill(form.wage_index, '0');
  Fill(form.labor_share, '0');
  Fill(form.nonlabor_share, '0');
  // Zeroes the amount the caller has already copied; it is copied again at the end, so a year
  // before the first shows zeros.
  Fill(form.cbsa_wage_amount, '0');

  const std::string_view year(bill.thru_date, 4);
  if (year < kFirstYear) return;

  const std::string_view rate_text =
      Equals(bill.provider_type, "40") ? kHospitalBasedRate : kIndependentBasedRate;
  SetPadded(form.cbsa_text[0], rate_text);
  SetPadded(form.cbsa_text[3], rate_text);
  Copy(form.cbsa_base_rate, bill.detail_base_rate);
  SetPadded(form.cbsa_text[1], kNationalLaborPercentage);
  Copy(form.labor_share, pps.labor_share);
  SetPadded(form.cbsa_text[2], kCbsaWageIndex);
  Copy(form.wage_index, pps.detail_wage_index);
  SetPadded(form.cbsa_text[4], kNonLaborPercentage);
  Copy(form.nonlabor_share, pps.nonlabor_share);

  char* line = form.cbsa_text[5];
  // 3 + 13 + 4 + 11 characters fill the 31 of the line exactly, so it needs no padding.
  std::memcpy(line, form.cbsa_share, 3);
  std::memcpy(line + 3, kCbsaBlendFor, sizeof kCbsaBlendFor - 1);
  std::memcpy(line + 3 + sizeof kCbsaBlendFor - 1, year.data(), 4);
  std::memcpy(line + 3 + sizeof kCbsaBlendFor - 1 + 4, kCbsaBlendTail, sizeof kCbsaBlendTail - 1);
  Copy(form.cbsa_wage_amount, bill.detail_cbsa_amount);
}

}  // namespace

void FillFormFromRecords(const BillRecord& bill, const PpsRecord& pps, FormDataBlock& form) {
  ZK_CHECK(Equals(pps.rtc, "00"));
  Copy(form.calc_version, pps.calc_version);

  // MM/DD/CCYY from CCYYMMDD.
  char* text = form.thru_date_text;
  // Thus 20100301 becomes 03/01/2010.
  std::memcpy(text, bill.thru_date + 4, 2);
  text[2] = '/';
  std::memcpy(text + 3, bill.thru_date + 6, 2);
  text[5] = '/';
  std::memcpy(text + 6, bill.thru_date, 4);

  Copy(form.msa_share, pps.detail_msa_share);
  Copy(form.cbsa_share, pps.detail_cbsa_share);
  Copy(form.msa_share_2, pps.detail_msa_share);
  Copy(form.cbsa_share_2, pps.detail_cbsa_share);
  Copy(form.drug_factor, bill.detail_drug_factor);
  Copy(form.msa_wage_amount, bill.detail_msa_amount);
  Copy(form.cbsa_wage_amount, bill.detail_cbsa_amount);
  Copy(form.wage_adj_rate, pps.wage_adj_rate);
  Copy(form.composite_rate, pps.composite_rate);
  Copy(form.case_mix_rate, bill.facility_rate);
  Copy(form.age_factor, pps.age_factor);
  Copy(form.bsa_factor, pps.bsa_factor);
  Copy(form.bmi_factor, pps.bmi_factor);
  Copy(form.bn_factor, pps.budget_neutrality);

  ComputeExplanation(bill, pps, form);
}

void ComputeExplanation(const BillRecord& bill, const PpsRecord& pps, FormDataBlock& form) {
  ComputeTrainingNote(bill, form);
  ComputeMsaColumn(bill, pps, form);
  ComputeCbsaColumn(bill, pps, form);
}

static_assert(sizeof(FormDataBlock::thru_date_text) == 10);
// The add-on is read from offset 3 with length 2, so the field needs at least five characters.
static_assert(sizeof(BillRecord::detail_hemo_capd) >= 5);

}  // namespace zk
