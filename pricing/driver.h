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
#include "pricing/rate_years.h"
#include "pricing/records.h"

namespace zk {

// A calculator entry: claim, result, MSA rate data, CBSA wage data.
using CalcEntry = int (*)(char* bill, char* pps, char* msa_rate_data, char* cbsa_wage_data);

// The rate versions, in the order of CALC-NAME-TABLE. Their windows, which
// Price tests newest first, and the through-date limits kFirstThruDate and
// kLastMsaThruDate (later claims ignore the MSA) are in
// pricing/rate_years.h, made from the table pricing/rate_years.def.
inline constexpr char kCalcNameTable[kCalcCount][kCalcNameLen + 1] = {
#define ZK_RATE_YEAR(entry, id, after, before) #entry,
#include "pricing/rate_years.def"
};

// Finds the entry of calculator `calc` (an index into kCalcNameTable), into
// `entry`. May be called again for the same calculator after a failure.
// Safe to call from several threads.
using CalcBinder = Status (*)(int calc, CalcEntry& entry);

inline constexpr char kDriverVersion[] = "D10.0";

inline constexpr std::size_t kLastErrorSize = 512;

struct WageSet;                        // pricing/wage_set.h
extern const WageSet kBuiltinWageSet;  // the compiled-in tables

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
  // The rate records start as spaces; no calculator is resolved yet. The
  // driver prices with the tables of `set`, which must outlive it.
  constexpr explicit Driver(CalcBinder binder, const WageSet* set = &kBuiltinWageSet)
      : binder_(binder), set_(set) {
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

  const WageSet& wage_set() const { return *set_; }
  // Prices with the tables of `set` from the next claim on.
  // REQUIRES: `set` outlives the driver; no Price() runs meanwhile.
  void UseWageSet(const WageSet* set) { set_ = set; }

  // The rate records as the last claim left them.
  const MsaRateData& msa_rate_data() const { return msa_; }
  const CbsaWageData& cbsa_wage_data() const { return cbsa_; }

 private:
  CalcEntry Resolve(int calc);
  CalcEntry Bind(int calc);  // Resolve for a calculator not bound yet

  CalcBinder binder_;
  const WageSet* set_;
  MsaRateData msa_;
  CbsaWageData cbsa_;
  CalcEntry entries_[kCalcCount] = {};
  char last_error_[kLastErrorSize] = {};
};

}  // namespace zk

#endif  // ZK_PRICING_DRIVER_H_
