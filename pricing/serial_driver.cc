#include "pricing/serial_driver.h"

#include <cstring>

namespace zk {
namespace {
thread_local char t_last_error[kLastErrorSize];
}  // namespace

void SerialDriver::Lock() {
  int seen = 0;
  if (state_.compare_exchange_strong(seen, 1, std::memory_order_acquire)) return;
  WaitForLock(seen);
}

// Held: mark it contended and sleep until it is released, until this
// caller is the one that finds it free. Out of line, so that the free
// case costs the caller nothing more.
__attribute__((noinline)) void SerialDriver::WaitForLock(int seen) {
  if (seen != 2) seen = state_.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    state_.wait(2, std::memory_order_relaxed);
    seen = state_.exchange(2, std::memory_order_acquire);
  }
}

void SerialDriver::Unlock() {
  if (state_.exchange(0, std::memory_order_release) == 2) WakeOne();
}

__attribute__((noinline)) void SerialDriver::WakeOne() { state_.notify_one(); }

int SerialDriver::Price(char* bill_record, char* pps_record) {
  Lock();
  const int status = driver_.Price(AsBill(bill_record), AsPps(pps_record));
  if (status == ZK_STATUS_OK) {
    t_last_error[0] = '\0';
  } else {
    static_assert(sizeof t_last_error == kLastErrorSize);
    std::memcpy(t_last_error, driver_.last_error(), kLastErrorSize);
  }
  Unlock();
  return status;
}

const char* SerialDriver::last_error() { return t_last_error; }

}  // namespace zk
