// Writes that finish or fail: partial writes are continued, interrupted
// ones repeated.
#ifndef ZK_BATCH_WRITE_ALL_H_
#define ZK_BATCH_WRITE_ALL_H_

#include <cstddef>
#include <cstdint>

namespace zk::batch {

// Writes all n bytes at the descriptor's position; returns 0 or the errno
// of the failure.
int WriteAll(int fd, const char* data, std::size_t n);

// Writes all n bytes at `offset`, leaving the descriptor's position alone;
// returns 0 or the errno of the failure.
int WriteAllAt(int fd, const char* data, std::size_t n, std::uint64_t offset);

}  // namespace zk::batch

#endif  // ZK_BATCH_WRITE_ALL_H_
