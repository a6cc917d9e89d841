// Writes that finish or fail: partial writes are continued, interrupted
// ones repeated. Only write(2) is called, so a write may run in a signal
// handler or on the way to abort().
#ifndef ZK_BASE_WRITE_ALL_H_
#define ZK_BASE_WRITE_ALL_H_

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace zk {

// Writes all n bytes at the descriptor's position; returns 0 or the errno
// of the failure (EIO for a write that wrote nothing). `written`, when
// given, receives the bytes the system took, all n or fewer on a failure.
inline int WriteAll(int fd, const char* data, std::size_t n, std::size_t* written = nullptr) {
  std::size_t done = 0;
  int error = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = w < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  if (written) *written = done;
  return error;
}

}  // namespace zk

#endif  // ZK_BASE_WRITE_ALL_H_
