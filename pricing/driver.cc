#include "pricing/driver.h"

#include <cstring>

#include "pricing/digits.h"
#include "pricing/return_codes.h"
#include "pricing/wage_lookup.h"

namespace zk {
namespace {

static_assert(sizeof kDriverVersion - 1 == sizeof(PpsRecord::calc_version));
static_assert(sizeof kFirstThruDate - 1 == sizeof(BillRecord::thru_date));
static_assert(sizeof kLastMsaThruDate - 1 == sizeof(BillRecord::thru_date));
static_assert(sizeof kZeroFacilityRate - 1 == sizeof(BillRecord::facility_rate));
static_assert(sizeof(BillRecord::facility_rate) == sizeof(PpsRecord::composite_rate));

constexpr int CompareText(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Tested newest first, the windows leave no gap between the oldest's lower
// limit and the newest's upper limit: each older window starts lower and
// reaches above the newer window's lower limit.
constexpr bool WindowsChain() {
  for (int i = 0; i + 1 < kCalcCount; ++i) {
    const RateWindow& newer = kRateWindows[i];
    const RateWindow& older = kRateWindows[i + 1];
    if (CompareText(older.after, newer.after, 8) >= 0) return false;
    if (CompareText(older.before, newer.after, 8) <= 0) return false;
  }
  return true;
}
static_assert(WindowsChain());

bool Encloses(const RateWindow& w, const char* thru_date) {
  return std::memcmp(thru_date, w.after, 8) > 0 && std::memcmp(thru_date, w.before, 8) < 0;
}

}  // namespace

CalcEntry Driver::Resolve(int calc) {
  CalcEntry entry = entries_[calc];
  if (entry != nullptr) return entry;
  entry = binder_(calc, last_error_, sizeof last_error_);
  last_error_[sizeof last_error_ - 1] = '\0';
  if (entry != nullptr) {
    entries_[calc] = entry;
    last_error_[0] = '\0';
  }
  return entry;
}

int Driver::Price(BillRecord& bill, PpsRecord& pps) {
  last_error_[0] = '\0';
  InitPps(pps);
  SetText(pps.calc_version, kDriverVersion);
  SetText(pps.rtc, kClaimPaid);

  if (std::memcmp(kFirstThruDate, bill.thru_date, 8) > 0 || !AllDigits(bill.thru_date)) {
    SetText(pps.rtc, kThruDateProb);
    return ZK_STATUS_OK;
  }
  if (!AllDigits(bill.facility_rate)) {
    SetText(pps.rtc, kFacilityRateProb);
    return ZK_STATUS_OK;
  }
  if (std::memcmp(bill.facility_rate, kZeroFacilityRate, 9) > 0) {
    Copy(pps.composite_rate, bill.facility_rate);
    SetText(pps.rtc, kRateOnBill);
    return ZK_STATUS_OK;
  }

  if (std::memcmp(bill.thru_date, kLastMsaThruDate, 8) > 0) {
    Fill(msa_.hosp_rate, '0');
    Fill(msa_.indep_rate, '0');
    CbsaLookup(bill, cbsa_, pps);
  } else {
    if (AllChar(bill.msa_code, ' ')) {
      SetText(pps.rtc, kFacilityRateProb);
      return ZK_STATUS_OK;
    }
    MsaLookup(bill, msa_, pps);
    CbsaLookup(bill, cbsa_, pps);
  }
  if (!Equals(pps.rtc, kClaimPaid)) return ZK_STATUS_OK;

  for (const RateWindow& window : kRateWindows) {
    if (!Encloses(window, bill.thru_date)) continue;
    const CalcEntry entry = Resolve(window.calc);
    if (entry == nullptr) {
      SetText(pps.rtc, kCalcUnavailable);
      return ZK_STATUS_CALC_UNAVAILABLE;
    }
    return entry(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps),
                 reinterpret_cast<char*>(&msa_), reinterpret_cast<char*>(&cbsa_));
  }
  SetText(pps.rtc, kThruDateProb);
  return ZK_STATUS_OK;
}

}  // namespace zk
