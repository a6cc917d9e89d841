// ZKDRV100 over the process-wide driver, which calls the calculators built
// into the program and loads nothing; callers are served one at a time
// (pricing/serial_driver.h). libZKDRV100.so has the same entries over
// calculator libraries it loads (driver_entry_loaded.cc).
#include "pricing/builtin_calcs.h"
#include "pricing/serial_driver.h"
#include "pricing/wage_tables.h"
#include "zkpps.h"

namespace {
constinit zk::SerialDriver g_driver{&zk::BuiltinCalculator};
}  // namespace

extern "C" ZK_EXPORT int ZKDRV100(char* bill_record, char* pps_record) {
  return g_driver.Price(bill_record, pps_record);
}

extern "C" ZK_EXPORT const char* ZKDRV100_last_error(void) { return zk::SerialDriver::last_error(); }

extern "C" ZK_EXPORT const char* zk_data_set(void) { return zk::DataSetLabel(); }
