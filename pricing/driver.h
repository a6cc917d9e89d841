// The pricing driver's core: one claim's screening, rate data and dispatch
// to the calculator of its rate version.
//
// A Driver owns the two rate records it lends to the calculators and its
// cache of resolved calculator entries; the exported entry ZKDRV100 prices
// through one process-wide Driver behind a lock (pricing/serial_driver.h),
// and each pricer handle of zkpps.h owns a Driver. Separate Drivers share
// nothing but the binder, so each thread of a batch run may price through
// its own and get the same bytes as ZKDRV100. One Driver serves one call at
// a time.
//
// How a calculator's entry is found is the binder's business: the shared
// library loads calculator libraries by name (pricing/calc_loader.h); a
// program with the calculators built in binds them directly
// (pricing/builtin_calcs.h).
#ifndef ZK_PRICING_DRIVER_H_
#define ZK_PRICING_DRIVER_H_

#include <cstddef>

#include "base/status.h"
#include "pricing/records.h"

namespace zk {

// A calculator entry: claim, result, MSA rate data, CBSA wage data.
using CalcEntry = int (*)(char* bill, char* pps, char* msa_rate_data, char* cbsa_wage_data);

// The rate versions, in the order of CALC-NAME-TABLE.
inline constexpr int kCalcCount = 6;
inline constexpr int kCalcNameLen = 8;
inline constexpr char kCalcNameTable[kCalcCount][kCalcNameLen + 1] = {
    "ZKCAL062", "ZKCAL070", "ZKCAL071", "ZKCAL080", "ZKCAL091", "ZKCAL100",
};

// Finds the entry of calculator `calc` (an index into kCalcNameTable), into
// `entry`. May be called again for the same calculator after a failure.
// Safe to call from several threads.
using CalcBinder = Status (*)(int calc, CalcEntry& entry);

inline constexpr char kDriverVersion[] = "D10.0";
inline constexpr char kFirstThruDate[] = "20060101";
inline constexpr char kZeroFacilityRate[] = "000000000";
inline constexpr char kLastMsaThruDate[] = "20081231";  // later claims ignore the MSA

// The rate-version windows, tested in this order: a window holds through
// dates greater than `after` and less than `before` (8-character text
// comparisons).
struct RateWindow {
  char after[9];
  char before[9];
  int calc;  // index into kCalcNameTable
};
inline constexpr RateWindow kRateWindows[kCalcCount] = {
    {"20091231", "20110101", 5},  // 10.0, ZKCAL100
    {"20081231", "20100101", 4},  // 09.1, ZKCAL091
    {"20071231", "20090101", 3},  // 08.0, ZKCAL080
    {"20070331", "20080101", 2},  // 07.1, ZKCAL071
    {"20061231", "20070401", 1},  // 07.0, ZKCAL070
    {"20051231", "20070101", 0},  // 06.2, ZKCAL062
};

inline constexpr std::size_t kLastErrorSize = 512;

namespace driver_internal {
// Defined before Driver: clang evaluates Driver's constexpr constructor at a
// constinit definition only when its helpers are already defined.
template <std::size_t N>
constexpr void FillSpaces(char (&field)[N]) {
  for (char& c : field) c = ' ';
}
}  // namespace driver_internal

class Driver {
 public:
  // The rate records start as spaces; no calculator is resolved yet.
  constexpr explicit Driver(CalcBinder binder) : binder_(binder) {
    driver_internal::FillSpaces(msa_.rate_code);
    driver_internal::FillSpaces(msa_.rate_eff_date);
    driver_internal::FillSpaces(msa_.hosp_rate);
    driver_internal::FillSpaces(msa_.indep_rate);
    driver_internal::FillSpaces(cbsa_.wage_code);
    driver_internal::FillSpaces(cbsa_.wage_eff_date);
    driver_internal::FillSpaces(cbsa_.wage_index);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Prices one claim, as the entry ZKDRV100. The calculator of the claim's
  // window, when one runs, rewrites the whole of `pps` with the result and
  // writes its outputs into `bill`; a result the driver decides itself is
  // the initial record with the driver's version and its return code. Returns the calculator's
  // status (0), 0 when the driver itself decided the result, or
  // ZK_STATUS_CALC_UNAVAILABLE with PPS-RTC "97" when the calculator cannot
  // be bound; last_error() then says why. A failed binding is not kept: the
  // next claim of that window tries again.
  int Price(BillRecord& bill, PpsRecord& pps);

  // Why the last Price() returned ZK_STATUS_CALC_UNAVAILABLE (the binder's
  // reason, cut to kLastErrorSize - 1 characters); "" otherwise.
  const char* last_error() const { return last_error_; }

  // The rate records as the last claim left them.
  const MsaRateData& msa_rate_data() const { return msa_; }
  const CbsaWageData& cbsa_wage_data() const { return cbsa_; }

 private:
  CalcEntry Resolve(int calc);
  CalcEntry Bind(int calc);  // Resolve for a calculator not bound yet

  CalcBinder binder_;
  MsaRateData msa_;
  CbsaWageData cbsa_;
  CalcEntry entries_[kCalcCount] = {};
  char last_error_[kLastErrorSize] = {};
};

}  // namespace zk

#endif  // ZK_PRICING_DRIVER_H_
