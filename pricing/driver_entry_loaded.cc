// ZKDRV100 over the process-wide Driver, which loads each calculator
// library by name on its first claim. The static zk_driver_builtin has
// the same entries over the calculators built into the program
// (driver_entry_builtin.cc).
#include "pricing/calc_loader.h"
#include "pricing/driver.h"
#include "zkpps.h"

namespace {
constinit zk::Driver g_driver{&zk::LoadCalculator};
}  // namespace

extern "C" ZK_EXPORT int ZKDRV100(char* bill_record, char* pps_record) {
  return g_driver.Price(zk::AsBill(bill_record), zk::AsPps(pps_record));
}

extern "C" ZK_EXPORT const char* ZKDRV100_last_error(void) { return g_driver.last_error(); }
