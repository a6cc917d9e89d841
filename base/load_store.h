// Loads and stores of 2, 4 and 8 bytes at any address, one machine
// instruction each. The system runs on little-endian machines only (checked
// once, in base/code_paths.h): the first byte in memory is the low-order
// byte of the word.
// The BigEndian loads give the first byte as the high-order one instead,
// so that words compare as their bytes do.
#ifndef ZK_BASE_LOAD_STORE_H_
#define ZK_BASE_LOAD_STORE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/code_paths.h"  // little-endian words

namespace zk {

inline std::uint64_t Load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}
inline std::uint32_t Load4(const char* p) {
  std::uint32_t x;
  std::memcpy(&x, p, 4);
  return x;
}
inline std::uint16_t Load2(const char* p) {
  std::uint16_t x;
  std::memcpy(&x, p, 2);
  return x;
}

inline std::uint64_t Load8BigEndian(const char* p) { return __builtin_bswap64(Load8(p)); }
inline std::uint32_t Load4BigEndian(const char* p) { return __builtin_bswap32(Load4(p)); }
inline std::uint16_t Load2BigEndian(const char* p) { return __builtin_bswap16(Load2(p)); }

inline void Store8(char* p, std::uint64_t x) { std::memcpy(p, &x, 8); }
inline void Store4(char* p, std::uint32_t x) { std::memcpy(p, &x, 4); }
inline void Store2(char* p, std::uint16_t x) { std::memcpy(p, &x, 2); }

// Copies n (at most 32) bytes in at most two loads and two stores of one
// width that overlap in the middle, reading and writing no byte outside
// the n: no call for a length known only at run time.
inline void CopySmall(char* dst, const char* src, std::size_t n) {
  auto two = [&](auto word) {
    decltype(word) head, tail;
    std::memcpy(&head, src, sizeof word);
    std::memcpy(&tail, src + n - sizeof word, sizeof word);
    std::memcpy(dst, &head, sizeof word);
    std::memcpy(dst + n - sizeof word, &tail, sizeof word);
  };
  if (n >= 16) {
    struct Sixteen {
      char bytes[16];
    };
    two(Sixteen{});
  } else if (n >= 8) {
    two(std::uint64_t{});
  } else if (n >= 4) {
    two(std::uint32_t{});
  } else if (n >= 2) {
    two(std::uint16_t{});
  } else if (n == 1) {
    dst[0] = src[0];
  }
}

}  // namespace zk

#endif  // ZK_BASE_LOAD_STORE_H_
