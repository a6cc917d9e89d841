/*
 * Loops over write(), moving past what each call took, until n bytes are out or a call fails.
 */
#include "batch/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace zk::batch {

int WriteAll(int fd, const char* data, std::size_t n, std::size_t* written) {
  std::size_t done = 0;
  int error = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write() returning 0 sets no errno, so EIO stands in.
      error = w < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  if (written) *written = done;
  return error;
}

}  // namespace zk::batch
