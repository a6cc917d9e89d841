#include "pricing/driver.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "pricing/digits.h"
#include "pricing/return_codes.h"
#include "base/text_key.h"
#include "pricing/wage_lookup_inline.h"

namespace zk {
namespace {

static_assert(sizeof kDriverVersion - 1 == sizeof(PpsRecord::calc_version));
static_assert(sizeof kFirstThruDate - 1 == sizeof(BillRecord::thru_date));
static_assert(sizeof kLastMsaThruDate - 1 == sizeof(BillRecord::thru_date));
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
    const RateYear& older = kRateYears[i];
    const RateYear& newer = kRateYears[i + 1];
    if (CompareText(older.after, newer.after, 8) >= 0) return false;
    if (CompareText(older.before, newer.after, 8) <= 0) return false;
  }
  return true;
}
static_assert(WindowsChain());

// The limits as keys (base/text_key.h): a through date compares with
// them in one integer comparison each.
constexpr std::uint64_t kFirstThruDateKey = TextKey<8>(kFirstThruDate);
constexpr std::uint64_t kLastMsaThruDateKey = TextKey<8>(kLastMsaThruDate);
// The windows as keys, newest first: the order they are tested in.
struct WindowKeys {
  std::uint64_t after;
  std::uint64_t before;
  int calc;  // index into kCalcNameTable
};
constexpr auto kWindowKeys = [] {
  std::array<WindowKeys, kCalcCount> keys{};
  for (int i = 0; i < kCalcCount; ++i) {
    const int calc = kCalcCount - 1 - i;
    keys[i] = {TextKey<8>(kRateYears[calc].after), TextKey<8>(kRateYears[calc].before), calc};
  }
  return keys;
}();

}  // namespace

CalcEntry Driver::Resolve(int calc) {
  const CalcEntry entry = entries_[calc];
  return entry != nullptr ? entry : Bind(calc);
}

// Out of line: a claim whose calculator is bound never makes a Status.
[[gnu::noinline]] CalcEntry Driver::Bind(int calc) {
  CalcEntry entry = nullptr;
  const Status bound = binder_(calc, entry);
  if (!bound.ok()) {
    const std::size_t size = std::min(bound.reason().size(), sizeof last_error_ - 1);
    std::memcpy(last_error_, bound.reason().data(), size);
    last_error_[size] = '\0';
    return nullptr;
  }
  entries_[calc] = entry;
  last_error_[0] = '\0';
  return entry;
}

namespace {

// The result of a claim the driver decides itself: the initial record with
// the driver's version and the return code.
int Decided(PpsRecord& pps, const char (&rtc)[3]) {
  InitPps(pps);
  SetText(pps.calc_version, kDriverVersion);
  SetText(pps.rtc, rtc);
  return ZK_STATUS_OK;
}

}  // namespace

int Driver::Price(BillRecord& bill, PpsRecord& pps) {
  last_error_[0] = '\0';
  // A calculator rewrites the whole result, so the record is initialised
  // only for a result the driver decides.
  const std::uint64_t thru_date = TextKey<8>(bill.thru_date);
  if (kFirstThruDateKey > thru_date || !AllDigits(bill.thru_date)) return Decided(pps, kThruDateProb);
  if (!AllDigits(bill.facility_rate)) return Decided(pps, kFacilityRateProb);
  // All digits by now: a rate that is not all zeros is the claim's own,
  // paid as it stands.
  if (!AllChar(bill.facility_rate, '0')) {
    Decided(pps, kRateOnBill);
    Copy(pps.composite_rate, bill.facility_rate);
    return ZK_STATUS_OK;
  }

  // The lookups set a problem code here.
  SetText(pps.rtc, kClaimPaid);
  if (thru_date > kLastMsaThruDateKey) {
    Fill(msa_.hosp_rate, '0');
    Fill(msa_.indep_rate, '0');
    CbsaLookupInline(*set_, bill, cbsa_, pps);
  } else {
    if (AllChar(bill.msa_code, ' ')) return Decided(pps, kFacilityRateProb);
    MsaLookupInline(*set_, bill, msa_, pps);
    CbsaLookupInline(*set_, bill, cbsa_, pps);
  }
  if (!Equals(pps.rtc, kClaimPaid)) {
    const char rtc[3] = {pps.rtc[0], pps.rtc[1], '\0'};
    return Decided(pps, rtc);
  }

  for (const WindowKeys& window : kWindowKeys) {
    if (!(thru_date > window.after && thru_date < window.before)) continue;
    const CalcEntry entry = Resolve(window.calc);
    if (entry == nullptr) {
      Decided(pps, kCalcUnavailable);
      return ZK_STATUS_CALC_UNAVAILABLE;
    }
    return entry(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps),
                 reinterpret_cast<char*>(&msa_), reinterpret_cast<char*>(&cbsa_));
  }
  return Decided(pps, kThruDateProb);
}

}  // namespace zk
