#include "pricing/serial_driver.h"

#include <cstring>

namespace zk {
namespace {
thread_local char t_last_error[kLastErrorSize];
}  // namespace

int SerialDriver::Price(char* bill_record, char* pps_record) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const int status = driver_.Price(AsBill(bill_record), AsPps(pps_record));
  if (status == ZK_STATUS_OK) {
    t_last_error[0] = '\0';
  } else {
    static_assert(sizeof t_last_error == kLastErrorSize);
    std::memcpy(t_last_error, driver_.last_error(), kLastErrorSize);
  }
  return status;
}

const char* SerialDriver::last_error() { return t_last_error; }

}  // namespace zk
