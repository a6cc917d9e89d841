// ZKDRV100 over the process-wide driver; callers are served one at a time
// (pricing/serial_driver.h). Compiled twice (pricing/CMakeLists.txt), with
// ZK_BUILTIN_CALCULATORS choosing the driver's binder:
//   0  libZKDRV100.so: loads each calculator library by name on its first
//      claim (pricing/calc_loader.h);
//   1  zk_driver_builtin: calls the calculators built into the program and
//      loads nothing (pricing/builtin_calcs.h).
#if !defined(ZK_BUILTIN_CALCULATORS)
#error "ZK_BUILTIN_CALCULATORS chooses the binder: 1 for the built-in calculators, 0 to load them"
#elif ZK_BUILTIN_CALCULATORS
#include "pricing/builtin_calcs.h"
#else
#include "pricing/calc_loader.h"
#endif
#include "pricing/driver_entry.h"
#include "pricing/serial_driver.h"
#include "pricing/wage_tables.h"
#include "zkpps.h"
#if !ZK_BUILTIN_CALCULATORS
#include "pricing/process_data_set.h"
#endif

namespace {
#if ZK_BUILTIN_CALCULATORS
constexpr zk::CalcBinder kBinder = &zk::BuiltinCalculator;
#else
constexpr zk::CalcBinder kBinder = &zk::LoadCalculator;
#endif
constinit zk::SerialDriver g_driver{kBinder};
const zk::WageSet* g_wage_set = &zk::kBuiltinWageSet;
// Why the set ZKPPS_DATA_SET names was refused; null when it was not.
const char* g_refused = nullptr;

#if !ZK_BUILTIN_CALCULATORS
// The library's set is chosen when it is loaded, before any call.
[[gnu::constructor]] void ChooseDataSet() {
  const zk::ProcessDataSet& chosen = zk::TheProcessDataSet();
  g_refused = chosen.error;
  zk::UseProcessWideWageSet(&chosen.set());
}
#endif
}  // namespace

void zk::UseProcessWideWageSet(const WageSet* set) {
  g_wage_set = set;
  g_driver.UseWageSet(set);
}

const zk::WageSet& zk::ProcessWideWageSet() { return *g_wage_set; }

extern "C" ZK_EXPORT int ZKDRV100(char* bill_record, char* pps_record) {
  if (g_refused != nullptr) [[unlikely]] return ZK_STATUS_DATA_SET_BROKEN;
  return g_driver.Price(bill_record, pps_record);
}

extern "C" ZK_EXPORT const char* ZKDRV100_last_error(void) {
  return g_refused != nullptr ? g_refused : zk::SerialDriver::last_error();
}

extern "C" ZK_EXPORT const char* zk_data_set(void) {
  if (g_refused != nullptr) return "";
  return g_wage_set->official ? "official" : "sample";
}
