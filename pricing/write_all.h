// Writes that finish or fail: partial writes are continued, interrupted
// ones repeated. Only write(2) and pwrite(2) are called, so these may run
// in a signal handler or on the way to abort().
#ifndef ZK_PRICING_WRITE_ALL_H_
#define ZK_PRICING_WRITE_ALL_H_

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace zk {

// Writes all n bytes at the descriptor's position; returns 0 or the errno
// of the failure (EIO for a write that wrote nothing).
inline int WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// Writes all n bytes at `offset`, leaving the descriptor's position alone;
// returns 0 or the errno of the failure.
inline int WriteAllAt(int fd, const char* data, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    data += w;
    n -= static_cast<std::size_t>(w);
    offset += static_cast<std::uint64_t>(w);
  }
  return 0;
}

}  // namespace zk

#endif  // ZK_PRICING_WRITE_ALL_H_
