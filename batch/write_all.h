// Writes that finish or fail: partial writes are continued, interrupted
// ones repeated.
#ifndef ZK_BATCH_WRITE_ALL_H_
#define ZK_BATCH_WRITE_ALL_H_

#include <cstddef>

namespace zk::batch {

// Writes all n bytes at the descriptor's position; returns 0 or the errno
// of the failure. `written`, when given, receives the bytes the system
// took, all n or fewer on a failure.
int WriteAll(int fd, const char* data, std::size_t n, std::size_t* written = nullptr);

}  // namespace zk::batch

#endif  // ZK_BATCH_WRITE_ALL_H_
