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
  return day >= 1 && day <= DaysInMonth(static_cast<int>(DigitsValue(ccyy, 4)), month);
}

bool NormaliseMsaCode(const char (&typed)[4], char (&normalised)[4]) {
  if (AllDigits(typed)) {
    std::memcpy(normalised, typed, 4);
    const bool rural = typed[0] == '0' && typed[1] == '0' && typed[2] != '4' &&
                       typed[2] != '6' && typed[2] != '8';
    if (rural) std::memcpy(normalised, "  ", 2);
    return true;
  }
  Fill(normalised, ' ');
  const std::size_t k = CollectDigitsRightToLeft(typed, normalised);
  switch (k) {
    case 0:
      return false;
    case 1:
      normalised[2] = '0';
      return true;
    case 2:
      return true;
    default:  // 3: a fourth digit would make the text all digits
      normalised[0] = IsDigit(typed[0]) ? '0' : ' ';
      return true;
  }
}

bool NormaliseCbsaCode(const char (&typed)[5], char (&normalised)[5]) {
  if (AllDigits(typed)) {
    std::memcpy(normalised, typed, 5);
    if (typed[0] == '0' && typed[1] == '0' && typed[2] == '0') std::memcpy(normalised, "   ", 3);
    return true;
  }
  Fill(normalised, ' ');
  const std::size_t k = CollectDigitsRightToLeft(typed, normalised);
  switch (k) {
    case 0:
      return false;
    case 1:
      normalised[3] = '0';
      return true;
    case 2:
    case 3:
      return true;
    default:  // 4
      if (IsDigit(typed[0])) {
        normalised[0] = ' ';
        return true;
      }
      Fill(normalised, ' ');
      return false;
  }
}

bool CheckClaim(FormDataBlock& form, BillRecord& bill, PpsRecord& pps, const Today& today) {
  InitFreshBill(bill);
  InitPps(pps);

  auto fail = [&](const char (&code)[3]) { SetText(pps.rtc, code); };
  auto finish = [&]() {
    if (Equals(pps.rtc, "00")) return true;
    Copy(form.rtc, pps.rtc);
    return false;
  };

  // Dates: an invalid one ends the checks at once.
  if (!ReorderFormDate(form.birth_date, bill.birth_date, "1890")) {
    fail(kRtcBirthDateInvalid);
    return finish();
  }
  if (!ReorderFormDate(form.thru_date, bill.thru_date, "2004")) {
    fail(kRtcThruDateInvalid);
    return finish();
  }
  const char* thru_year = bill.thru_date;  // four digits, checked above

  // Order of the dates and the future through year; both are made.
  if (CompareText(bill.birth_date, bill.thru_date, 8) >= 0) fail(kRtcBirthNotBeforeThru);
  if (CompareText(thru_year, today.date, 4) > 0) {
    char next_year[4];
    PutDigits(next_year, DigitsValue(today.date, 4) + 1);
    const bool test_allowance = Equals(form.msa_code, "TEST") &&
                                CompareText(thru_year, next_year, 4) <= 0 &&
                                (CompareText(today.date + 4, "11", 2) == 0 ||
                                 CompareText(today.date + 4, "12", 2) == 0);
    if (!test_allowance) fail(kRtcFutureThruYear);
  }
  if (!Equals(pps.rtc, "00")) return finish();

  // Wage-area codes and provider text; all are made, the last failure wins.
  const bool msa_years = CompareText(thru_year, kLastMsaThruDate, 4) <= 0;
  if (AllSpaces(form.msa_code)) {
    Fill(bill.msa_code, ' ');
    if (msa_years) fail(kRtcMsaCodeProb);
  } else if (!msa_years) {
    if (Equals(form.msa_code, "TEST")) {
      Copy(bill.msa_code, form.msa_code);
    } else {
      Fill(bill.msa_code, ' ');
      Fill(form.msa_code, ' ');
    }
  } else {
    if (!NormaliseMsaCode(form.msa_code, bill.msa_code)) fail(kRtcMsaCodeProb);
    Copy(form.msa_code, bill.msa_code);
  }

  const bool cbsa_years = CompareText(thru_year, kFirstThruDate, 4) >= 0;
  if (AllSpaces(form.cbsa_code)) {
    Fill(bill.cbsa_code, ' ');
    if (cbsa_years) fail(kRtcCbsaCodeProb);
  } else if (!cbsa_years) {
    Fill(bill.cbsa_code, ' ');
    Fill(form.cbsa_code, ' ');
  } else {
    if (!NormaliseCbsaCode(form.cbsa_code, bill.cbsa_code)) fail(kRtcCbsaCodeProb);
    Copy(form.cbsa_code, bill.cbsa_code);
  }

  if (Equals(form.provider_type, kProviderHospitalBased)) {
    SetText(bill.provider_type, "40");
  } else if (Equals(form.provider_type, kProviderIndependent)) {
    SetText(bill.provider_type, "41");
  } else {
    fail(kRtcProviderTextProb);
  }

  // The rest of the claim; the driver and the calculator check these.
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

  return finish();
}

static_assert(sizeof(BillRecord::height) == 4 + sizeof(FormDataBlock::height));
static_assert(sizeof(BillRecord::weight) == 4 + sizeof(FormDataBlock::weight));
static_assert(sizeof(BillRecord::rev_code) == 1 + sizeof(FormDataBlock::rev_code));

}  // namespace zk
