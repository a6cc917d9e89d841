// A slot for the calling thread's counts, for counters kept once per
// thread and summed when read: each thread counts in a cache line of its
// own, none passed between threads.
#ifndef ZK_BASE_THREAD_SLOT_H_
#define ZK_BASE_THREAD_SLOT_H_

#include <atomic>
#include <cstddef>

namespace zk {

// The calling thread's slot of |slots|: threads are numbered in the order
// they first ask, and a thread keeps its number; past |slots| threads,
// some share a slot (so slots are counted in with atomics).
// REQUIRES: slots >= 1.
inline std::size_t ThreadSlot(std::size_t slots) {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t number = next.fetch_add(1, std::memory_order_relaxed);
  return number % slots;
}

}  // namespace zk

#endif  // ZK_BASE_THREAD_SLOT_H_
