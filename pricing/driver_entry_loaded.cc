// ZKDRV100 over the process-wide driver, which loads each calculator
// library by name on its first claim; callers are served one at a time
// (pricing/serial_driver.h). The static zk_driver_builtin has the same
// entries over the calculators built into the program
// (driver_entry_builtin.cc).
#include "pricing/calc_loader.h"
#include "pricing/serial_driver.h"
#include "pricing/wage_tables.h"
#include "zkpps.h"

namespace {
constinit zk::SerialDriver g_driver{&zk::LoadCalculator};
}  // namespace

extern "C" ZK_EXPORT int ZKDRV100(char* bill_record, char* pps_record) {
  return g_driver.Price(bill_record, pps_record);
}

extern "C" ZK_EXPORT const char* ZKDRV100_last_error(void) { return zk::SerialDriver::last_error(); }

extern "C" ZK_EXPORT const char* zk_data_set(void) { return zk::DataSetLabel(); }
