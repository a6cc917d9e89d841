// ZKDRV100 over the process-wide Driver, which calls the calculators built
// into the program and loads nothing. libZKDRV100.so has the same entries
// over calculator libraries it loads (driver_entry_loaded.cc).
#include "pricing/builtin_calcs.h"
#include "pricing/driver.h"
#include "zkpps.h"

namespace {
constinit zk::Driver g_driver{&zk::BuiltinCalculator};
}  // namespace

extern "C" ZK_EXPORT int ZKDRV100(char* bill_record, char* pps_record) {
  return g_driver.Price(zk::AsBill(bill_record), zk::AsPps(pps_record));
}

extern "C" ZK_EXPORT const char* ZKDRV100_last_error(void) { return g_driver.last_error(); }
