// Short texts compared in one integer comparison: the characters of a text
// of at most 8 characters as an unsigned big-endian number. Two texts of
// the same length order as their keys exactly as they order byte by byte
// (unsigned bytes, so a space sorts before a digit, and any byte value is
// allowed).
#ifndef ZK_BASE_TEXT_KEY_H_
#define ZK_BASE_TEXT_KEY_H_

#include <cstdint>
#include <type_traits>

#include "base/check.h"
#include "base/load_store.h"

namespace zk {

inline constexpr int kMaxTextKeyLen = 8;

// REQUIRES: 0 <= n <= kMaxTextKeyLen.
constexpr std::uint64_t TextKey(const char* p, int n) {
  ZK_CHECK(n >= 0 && n <= kMaxTextKeyLen);
  std::uint64_t key = 0;
  for (int i = 0; i < n; ++i) key = key << 8 | static_cast<unsigned char>(p[i]);
  return key;
}

// The same for a length known at compile time, in at most three loads,
// each straight from the text (copying the text into a wider local first
// would make the load wait for the small stores).
template <int N>
constexpr std::uint64_t TextKey(const char* p) {
  static_assert(N >= 0 && N <= kMaxTextKeyLen);
  if (std::is_constant_evaluated()) return TextKey(p, N);
  if constexpr (N == 8) {
    return Load8BigEndian(p);
  } else {
    std::uint64_t key = 0;
    int at = 0;
    if constexpr (N >= 4) key = Load4BigEndian(p), at = 4;
    if constexpr (N % 4 >= 2) key = key << 16 | Load2BigEndian(p + at), at += 2;
    if constexpr (N % 2 == 1) key = key << 8 | static_cast<unsigned char>(p[at]);
    return key;
  }
}

}  // namespace zk

#endif  // ZK_BASE_TEXT_KEY_H_
