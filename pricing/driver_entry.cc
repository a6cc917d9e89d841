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
#include "pricing/serial_driver.h"
#include "pricing/wage_tables.h"
#include "zkpps.h"

namespace {
#if ZK_BUILTIN_CALCULATORS
constexpr zk::CalcBinder kBinder = &zk::BuiltinCalculator;
#else
constexpr zk::CalcBinder kBinder = &zk::LoadCalculator;
#endif
constinit zk::SerialDriver g_driver{kBinder};
}  // namespace

extern "C" ZK_EXPORT int ZKDRV100(char* bill_record, char* pps_record) {
  return g_driver.Price(bill_record, pps_record);
}

extern "C" ZK_EXPORT const char* ZKDRV100_last_error(void) { return zk::SerialDriver::last_error(); }

extern "C" ZK_EXPORT const char* zk_data_set(void) { return zk::DataSetLabel(); }
