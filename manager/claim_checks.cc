#include "manager/claim_checks.h"

#include <cstring>

#include "base/calendar.h"
#include "pricing/digits.h"
#include "pricing/rate_years.h"

namespace zk {
namespace {

// Compares |n| characters as text, byte by byte.
int CompareText(const char* a, const char* b, std::size_t n) { return std::memcmp(a, b, n); }

template <std::size_t N>
bool AllSpaces(const char (&field)[N]) {
  return AllChar(field, ' ');
}

// Collects the digits of |typed| from right to left into the right end of
// |out| (which must be as wide as |typed|) and returns how many there were.
template <std::size_t N>
std::size_t CollectDigitsRightToLeft(const char (&typed)[N], char (&out)[N]) {
  // Only the last k places of |out| are written, so callers fill it with spaces first. Typed
  // "1-23" gives k = 3 and " 123".
  std::size_t k = 0;
  for (std::size_t i = N; i-- > 0;) {
    if (IsDigit(typed[i])) {
      out[N - 1 - k] = typed[i];
      ++k;
    }
  }
  return k;
}

}  // namespace

bool ReorderFormDate(const char (&mmddccyy)[8], char (&ccyymmdd)[8],
                     const char (&year_floor)[5]) {
  const char* mm = mmddccyy;
  const char* dd = mmddccyy + 2;
  const char* ccyy = mmddccyy + 4;
  std::memcpy(ccyymmdd, ccyy, 4);
  std::memcpy(ccyymmdd + 4, mm, 2);
  std::memcpy(ccyymmdd + 6, dd, 2);

  if (!AllDigits(mmddccyy)) return false;
  if (CompareText(ccyy, year_floor, 4) <= 0) return false;
  const int day = static_cast<int>(DigitsValue(dd, 2));
  const int month = static_cast<int>(DigitsValue(mm, 2));
  // The day range also has to reject a bad month, so DaysInMonth must give less than 1 for it:
  // "13011950" has day 1 and still fails.
  return day >= 1 && day <= DaysInMonth(static_cast<int>(DigitsValue(ccyy, 4)), month);
}

template <std::size_t N>
bool NormaliseAreaCode(const char (&typed)[N], char (&normalised)[N]) {
  static_assert(N == kMsaCodeWidth || N == kCbsaCodeWidth);
  constexpr bool kMsa = N == kMsaCodeWidth;
  constexpr std::size_t kRuralZeros = N - 2;  // before the two digits of a rural code
  if (AllDigits(typed)) {
    std::memcpy(normalised, typed, N);
    bool rural = std::memcmp(typed, "000", kRuralZeros) == 0;
    // 004x, 006x and 008x are not rural: 0040, 0060 and 0080 are urban MSA codes.
    if (kMsa) rural = rural && typed[2] != '4' && typed[2] != '6' && typed[2] != '8';
    if (rural) std::memset(normalised, ' ', kRuralZeros);
    return true;
  }
  Fill(normalised, ' ');
  const std::size_t k = CollectDigitsRightToLeft(typed, normalised);
  if (k == 0) return false;
  if (k == 1) {
    normalised[N - 2] = '0';
    return true;
  }
  if (k < N - 1) return true;
  // One digit short of a whole code (one more would make the text all
  // digits). Text that starts with a digit gives an MSA code a leading zero
  // and a CBSA code a leading space; other text gives only an MSA code,
  // with a leading space.
  const bool digit_first = IsDigit(typed[0]);
  if (digit_first) normalised[0] = kMsa ? '0' : ' ';
  if (kMsa || digit_first) return true;
  Fill(normalised, ' ');
  return false;
}

template bool NormaliseAreaCode(const char (&typed)[kMsaCodeWidth], char (&normalised)[kMsaCodeWidth]);
template bool NormaliseAreaCode(const char (&typed)[kCbsaCodeWidth], char (&normalised)[kCbsaCodeWidth]);

namespace {

// The pieces of CheckClaim, in its order. Each sets the failing return
// code in pps.rtc.

// The two dates, their order and the future through year.
void CheckDates(const FormDataBlock& form, BillRecord& bill, PpsRecord& pps, const Today& today) {
  // An invalid date ends the checks at once.
  if (!ReorderFormDate(form.birth_date, bill.birth_date, "1890")) {
    SetText(pps.rtc, kRtcBirthDateInvalid);
    return;
  }
  if (!ReorderFormDate(form.thru_date, bill.thru_date, "2004")) {
    SetText(pps.rtc, kRtcThruDateInvalid);
    return;
  }
  const char* thru_year = bill.thru_date;  // four digits, checked above

  // Order of the dates and the future through year; both are made.
  if (CompareText(bill.birth_date, bill.thru_date, 8) >= 0) SetText(pps.rtc, kRtcBirthNotBeforeThru);
  if (CompareText(thru_year, today.date, 4) > 0) {
    char next_year[4];
    PutDigits(next_year, DigitsValue(today.date, 4) + 1);
    const bool test_allowance = Equals(form.msa_code, "TEST") &&
                                CompareText(thru_year, next_year, 4) <= 0 &&
                                (CompareText(today.date + 4, "11", 2) == 0 ||
                                 CompareText(today.date + 4, "12", 2) == 0);
    if (!test_allowance) SetText(pps.rtc, kRtcFutureThruYear);
  }
}

// The MSA code, which claims of the MSA years need; a later claim keeps only TEST.
void CheckMsaCode(FormDataBlock& form, BillRecord& bill, PpsRecord& pps) {
  const char* thru_year = bill.thru_date;
  const bool msa_years = CompareText(thru_year, kLastMsaThruDate, 4) <= 0;
  if (AllSpaces(form.msa_code)) {
    Fill(bill.msa_code, ' ');
    if (msa_years) SetText(pps.rtc, kRtcMsaCodeProb);
  } else if (!msa_years) {
    if (Equals(form.msa_code, "TEST")) {
      Copy(bill.msa_code, form.msa_code);
    } else {
      Fill(bill.msa_code, ' ');
      Fill(form.msa_code, ' ');
    }
  } else {
    if (!NormaliseAreaCode(form.msa_code, bill.msa_code)) SetText(pps.rtc, kRtcMsaCodeProb);
    Copy(form.msa_code, bill.msa_code);
  }
}

// The CBSA code, which claims of the CBSA years need; an earlier claim has none.
void CheckCbsaCode(FormDataBlock& form, BillRecord& bill, PpsRecord& pps) {
  const char* thru_year = bill.thru_date;
  const bool cbsa_years = CompareText(thru_year, kFirstThruDate, 4) >= 0;
  if (AllSpaces(form.cbsa_code)) {
    Fill(bill.cbsa_code, ' ');
    if (cbsa_years) SetText(pps.rtc, kRtcCbsaCodeProb);
  } else if (!cbsa_years) {
    Fill(bill.cbsa_code, ' ');
    Fill(form.cbsa_code, ' ');
  } else {
    if (!NormaliseAreaCode(form.cbsa_code, bill.cbsa_code)) SetText(pps.rtc, kRtcCbsaCodeProb);
    Copy(form.cbsa_code, bill.cbsa_code);
  }
}

void CheckProviderText(const FormDataBlock& form, BillRecord& bill, PpsRecord& pps) {
  if (Equals(form.provider_type, kProviderHospitalBased)) {
    SetText(bill.provider_type, "40");
  } else if (Equals(form.provider_type, kProviderIndependent)) {
    SetText(bill.provider_type, "41");
  } else {
    SetText(pps.rtc, kRtcProviderTextProb);
  }
}

// The rest of the claim; the driver and the calculator check these.
void MoveOtherFields(const FormDataBlock& form, BillRecord& bill) {
  std::memcpy(bill.height, "0000", 4);
  std::memcpy(bill.height + 4, form.height, sizeof form.height);
  std::memcpy(bill.weight, "0000", 4);
  std::memcpy(bill.weight + 4, form.weight, sizeof form.weight);
  if (Equals(form.cond_code, "NA")) {
    Fill(bill.cond_code, ' ');
  } else {
    Copy(bill.cond_code, form.cond_code);
  }
  bill.rev_code[0] = '0';
  std::memcpy(bill.rev_code + 1, form.rev_code, sizeof form.rev_code);
  bill.detail_flag[0] = 'T';
}

}  // namespace

bool CheckClaim(FormDataBlock& form, BillRecord& bill, PpsRecord& pps, const Today& today) {
  InitFreshBill(bill);
  InitPps(pps);
  CheckDates(form, bill, pps, today);
  if (Equals(pps.rtc, "00")) {
    // Wage-area codes and provider text; all are made, the last failure wins.
    CheckMsaCode(form, bill, pps);
    CheckCbsaCode(form, bill, pps);
    CheckProviderText(form, bill, pps);
    MoveOtherFields(form, bill);
  }
  if (Equals(pps.rtc, "00")) return true;
  Copy(form.rtc, pps.rtc);
  return false;
}

// The prefix copies above rely on these sizes; a wider form field would write past the end of the
// record's field.
static_assert(sizeof(BillRecord::height) == 4 + sizeof(FormDataBlock::height));
static_assert(sizeof(BillRecord::weight) == 4 + sizeof(FormDataBlock::weight));
static_assert(sizeof(BillRecord::rev_code) == 1 + sizeof(FormDataBlock::rev_code));

}  // namespace zk
