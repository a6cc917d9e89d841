// Typed access to display-digit fields: unsigned decimal digits '0'-'9',
// right-justified, zero-filled, with no stored point or sign.
#ifndef ZK_PRICING_DIGITS_H_
#define ZK_PRICING_DIGITS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "pricing/check.h"

namespace zk {

inline constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Branch-free tests over whole fields: these run on every field of every
// claim.
inline constexpr bool AllDigits(const char* p, std::size_t n) {
  unsigned bad = 0;
  std::size_t i = 0;
  if (!__builtin_is_constant_evaluated()) {
    // Eight characters at a time: a byte is a digit when it is below 0x80,
    // adding 0x46 does not reach 0x80 and it is not below 0x30.
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t x;
      std::memcpy(&x, p + i, 8);
      std::uint64_t above_9 = x + 0x4646464646464646u;
      std::uint64_t at_least_0 = (x | kHigh) - 0x3030303030303030u;
      bad |= static_cast<unsigned>(((x | above_9) & kHigh) != 0 || (at_least_0 & kHigh) != kHigh);
    }
    if (i + 4 <= n) {
      constexpr std::uint32_t kHigh4 = 0x80808080u;
      std::uint32_t x;
      std::memcpy(&x, p + i, 4);
      std::uint32_t above_9 = x + 0x46464646u;
      std::uint32_t at_least_0 = (x | kHigh4) - 0x30303030u;
      bad |= static_cast<unsigned>(((x | above_9) & kHigh4) != 0 || (at_least_0 & kHigh4) != kHigh4);
      i += 4;
    }
  }
  for (; i < n; ++i)
    bad |= static_cast<unsigned>(static_cast<unsigned char>(p[i] - '0') > 9);
  return bad == 0;
}

template <std::size_t N>
constexpr bool AllDigits(const char (&field)[N]) {
  return AllDigits(&field[0], N);
}

template <std::size_t N>
constexpr bool AllChar(const char (&field)[N], char c) {
  unsigned differ = 0;
  for (std::size_t i = 0; i < N; ++i) differ |= static_cast<unsigned>(field[i] != c);
  return differ == 0;
}

namespace digits_internal {

// The value of eight digit characters, eight at a time.
inline std::uint64_t EightDigitsValue(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  x = (x & 0x0F0F0F0F0F0F0F0Fu) * 2561 >> 8;
  x = (x & 0x00FF00FF00FF00FFu) * 6553601 >> 16;
  return (x & 0x0000FFFF0000FFFFu) * 42949672960001u >> 32;
}

// The value of four digit characters.
inline std::uint32_t FourDigitsValue(const char* p) {
  std::uint32_t x;
  std::memcpy(&x, p, 4);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap32(x);
  x = (x & 0x0F0F0F0Fu) * 2561 >> 8;
  return (x & 0x00FF00FFu) * 6553601 >> 16;
}

// DigitsValue for characters already known to be digits (n <= 18).
inline constexpr std::int64_t UncheckedDigitsValue(const char* p, std::size_t n) {
  std::int64_t v = 0;
  std::size_t i = 0;
  if (!__builtin_is_constant_evaluated()) {
    for (; n - i >= 8; i += 8)
      v = v * 100000000 + static_cast<std::int64_t>(EightDigitsValue(p + i));
    if (n - i >= 4) {
      v = v * 10000 + FourDigitsValue(p + i);
      i += 4;
    }
  }
  for (; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

}  // namespace digits_internal

// The value of n display digits at p as an integer of the last digit's
// unit. REQUIRES: every character is a digit, n <= 18.
inline constexpr std::int64_t DigitsValue(const char* p, std::size_t n) {
  ZK_CHECK(n <= 18 && AllDigits(p, n));
  return digits_internal::UncheckedDigitsValue(p, n);
}

// Value of a field of display digits as an integer of its last digit's
// unit. REQUIRES: every character is a digit (N <= 18).
template <std::size_t N>
constexpr std::int64_t DigitsValue(const char (&field)[N]) {
  static_assert(N <= 18, "a display field of more than 18 digits overflows 64 bits");
  return DigitsValue(&field[0], N);
}

// The value of the field when every character is a digit, else
// `otherwise`: the test and the reading of a field in one pass.
template <std::size_t N>
constexpr std::int64_t DigitsValueOr(const char (&field)[N], std::int64_t otherwise) {
  static_assert(N <= 18, "a display field of more than 18 digits overflows 64 bits");
  return AllDigits(field) ? digits_internal::UncheckedDigitsValue(&field[0], N) : otherwise;
}

// The eight digit characters of value (< 10^8) as one word in memory
// order, all lanes at once: split into two groups of four, each into two of
// two, each into two digits, then add '0' to every byte.
inline std::uint64_t EightDigitsWord(std::uint32_t value) {
  std::uint64_t x = (value / 10000) | (std::uint64_t{value % 10000} << 32);
  std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Fu;
  x = hundreds | ((x - hundreds * 100) << 16);
  std::uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Fu;
  x = tens | ((x - tens * 10) << 8);
  x |= 0x3030303030303030u;
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

// The last n (1 to 8) characters of a word in memory order, stored at p
// straight from the register.
inline void PutWordTail(char* p, std::size_t n, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    word >>= 8 * (8 - n);
  } else {
    word <<= 8 * (8 - n);
  }
  std::memcpy(p, &word, n);
}

// Writes the low-order n digits of value at p, zero-filled (n <= 16).
inline void PutDigits(char* p, std::size_t n, std::uint64_t value) {
  std::uint64_t low = EightDigitsWord(static_cast<std::uint32_t>(value % 100000000));
  if (n <= 8) {
    PutWordTail(p, n, low);
    return;
  }
  PutWordTail(p, n - 8, EightDigitsWord(static_cast<std::uint32_t>(value / 100000000 % 100000000)));
  std::memcpy(p + n - 8, &low, 8);
}

// Writes the low-order N digits of |value| into the field, zero-filled.
template <std::size_t N, typename Int>
inline void PutDigits(char (&field)[N], Int value) {
  static_assert(N <= 16);
  if constexpr (std::is_signed_v<Int>) {
    if (value < 0) value = -value;
  }
  PutDigits(field, N, static_cast<std::uint64_t>(value));
}

template <std::size_t N>
inline void Fill(char (&field)[N], char c) {
  std::memset(field, c, N);
}

template <std::size_t N, std::size_t M>
inline void Copy(char (&dst)[N], const char (&src)[M]) {
  static_assert(N == M, "a move between fields of different widths");
  std::memcpy(dst, src, N);
}

// Assigns a text of exactly N characters (a string literal of length N).
template <std::size_t N>
inline void SetText(char (&dst)[N], const char (&text)[N + 1]) {
  std::memcpy(dst, text, N);
}

template <std::size_t N>
inline bool Equals(const char (&field)[N], const char (&text)[N + 1]) {
  return std::memcmp(field, text, N) == 0;
}

}  // namespace zk

#endif  // ZK_PRICING_DIGITS_H_
