// What a pricer handle of zkpps.h is: a Driver of its own with the binder
// it was made with -- the calculator libraries loaded by name in
// libZKDRV100.so, the calculators built into a program otherwise -- and a
// data set, the process's or one it owns. One thread at a time per handle.
#ifndef ZK_PRICING_PRICER_HANDLE_H_
#define ZK_PRICING_PRICER_HANDLE_H_

#include <cstring>
#include <memory>
#include <utility>

#include "pricing/driver.h"
#include "pricing/loaded_wage_set.h"
#include "zkpps.h"

struct zk_pricer {
  // Prices with `set`, which outlives the handle.
  zk_pricer(zk::CalcBinder binder, const zk::WageSet* set) : driver(binder, set) {}
  // Prices with a set of its own.
  zk_pricer(zk::CalcBinder binder, std::unique_ptr<const zk::LoadedWageSet> set)
      : own_set(std::move(set)), driver(binder, &own_set->set()) {}

  int Price(char* bill_record, char* pps_record) {
    return driver.Price(zk::AsBill(bill_record), zk::AsPps(pps_record));
  }
  // The driver's reason for the last claim, kept as the handle's.
  void KeepReason() {
    static_assert(sizeof last_error == zk::kLastErrorSize);
    std::memcpy(last_error, driver.last_error(), sizeof last_error);
  }

  std::unique_ptr<const zk::LoadedWageSet> own_set;  // null: a set that outlives the handle
  zk::Driver driver;
  // Why the last call returned ZK_STATUS_CALC_UNAVAILABLE; "" otherwise.
  char last_error[zk::kLastErrorSize] = {};
};

#endif  // ZK_PRICING_PRICER_HANDLE_H_
