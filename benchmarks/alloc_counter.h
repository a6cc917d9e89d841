// Counts heap allocations of the whole process: the benchmark binaries
// replace malloc and its relatives with counting forwards to the C
// library's own, so an allocation anywhere, in C or C++, is seen.
#ifndef ZK_BENCHMARKS_ALLOC_COUNTER_H_
#define ZK_BENCHMARKS_ALLOC_COUNTER_H_

#include <cstdint>

namespace zk {

// Allocations made so far by any thread.
std::uint64_t HeapAllocations();

}  // namespace zk

#endif  // ZK_BENCHMARKS_ALLOC_COUNTER_H_
