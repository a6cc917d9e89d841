// Counts the heap allocations of this process, so that a test can check
// that a call allocates nothing:
//
//   const std::uint64_t before = zk::testing::AllocationCount();
//   ... calls ...
//   EXPECT_EQ(zk::testing::AllocationCount(), before);
//
// Every malloc, calloc, realloc and aligned allocation counts, and with
// them operator new. In a build without the address or thread sanitizer
// the test program's own malloc family replaces the C library's and
// forwards to it; with one of them, whose allocator cannot be replaced, the
// sanitizer's allocation hook counts instead. Under valgrind, which replaces even the
// program's own malloc, the counter sees nothing (check that it sees an
// allocation before trusting a count of zero).
#ifndef ZK_TEST_SUPPORT_ALLOC_COUNTER_H_
#define ZK_TEST_SUPPORT_ALLOC_COUNTER_H_

#include <cstdint>

namespace zk::testing {

// Allocations since the program started.
std::uint64_t AllocationCount();

}  // namespace zk::testing

#endif  // ZK_TEST_SUPPORT_ALLOC_COUNTER_H_
