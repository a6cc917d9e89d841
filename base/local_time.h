// The wall-clock time where the program runs.
#ifndef ZK_BASE_LOCAL_TIME_H_
#define ZK_BASE_LOCAL_TIME_H_

#include <ctime>

namespace zk {

// The local date and time now; all fields zero when the clock or the time
// zone cannot be read.
inline std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return std::tm{};
  return local;
}

}  // namespace zk

#endif  // ZK_BASE_LOCAL_TIME_H_
