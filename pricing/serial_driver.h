// The process-wide driver behind the entry ZKDRV100: one Driver, whose
// rate records every caller in the process shares, priced through by one
// caller at a time. Concurrent callers wait for each other instead of
// overwriting the rate records between a lookup and the calculator that
// reads them (which paid claims wrong amounts without a sign). Callers
// that want to price in parallel take a Driver each (the pricer handles
// of zkpps.h).
#ifndef ZK_PRICING_SERIAL_DRIVER_H_
#define ZK_PRICING_SERIAL_DRIVER_H_

#include <atomic>

#include "pricing/driver.h"

namespace zk {

class SerialDriver {
 public:
  constexpr explicit SerialDriver(CalcBinder binder) : driver_(binder) {}
  SerialDriver(const SerialDriver&) = delete;
  SerialDriver& operator=(const SerialDriver&) = delete;

  // Driver::Price under the lock. The reason of a failed binding is kept
  // for the calling thread.
  int Price(char* bill_record, char* pps_record);

  // Prices with the tables of `set` from the next claim on.
  // REQUIRES: `set` outlives the driver; no Price() runs meanwhile.
  void UseWageSet(const WageSet* set) { driver_.UseWageSet(set); }

  // Why the calling thread's last Price() returned
  // ZK_STATUS_CALC_UNAVAILABLE; "" otherwise. The text belongs to the
  // thread and stays until its next Price().
  static const char* last_error();

 private:
  // A lock whose uncontended take and release are one atomic operation
  // each: 0 free, 1 held, 2 held with callers waiting (they sleep in the
  // kernel rather than spin).
  void Lock();
  void WaitForLock(int seen);
  void Unlock();
  void WakeOne();

  std::atomic<int> state_{0};
  Driver driver_;
};

}  // namespace zk

#endif  // ZK_PRICING_SERIAL_DRIVER_H_
