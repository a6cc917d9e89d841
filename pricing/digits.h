// Typed access to display-digit fields: unsigned decimal digits '0'-'9',
// right-justified, zero-filled, with no stored point or sign.
#ifndef ZK_PRICING_DIGITS_H_
#define ZK_PRICING_DIGITS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/check.h"
#include "base/load_store.h"

namespace zk {

inline constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

namespace digits_internal {
// Whether a word's bytes are all digits: a byte is a digit when its high
// nibble is 3 and stays 3 when 6 is added to it. (A carry out of a byte
// needs a high nibble of F there, which fails the test anyway.)
template <typename Word>
inline bool WordDigits(Word x) {
  constexpr auto kHigh = static_cast<Word>(0xF0F0F0F0F0F0F0F0u);
  constexpr auto kSix = static_cast<Word>(0x0606060606060606u);
  constexpr auto kThrees = static_cast<Word>(0x3333333333333333u);
  return static_cast<Word>((x & kHigh) | static_cast<Word>((x + kSix) & kHigh) >> 4) == kThrees;
}
// Whether the n bytes at p are all digits: eight, then four at a time,
// the rest one by one.
inline bool AllDigitsRun(const char* p, std::size_t n) {
  bool ok = true;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) ok &= WordDigits(Load8(p + i));
  if (i + 4 <= n) {
    ok &= WordDigits(Load4(p + i));
    i += 4;
  }
  for (; i < n; ++i) ok &= static_cast<unsigned char>(p[i] - '0') <= 9;
  return ok;
}
// Whether the n bytes at p are all `c`: whole words, the last one
// overlapping the one before it when n is not a multiple of the word, so
// no byte is read outside the field.
inline bool AllCharRun(const char* p, std::size_t n, char c) {
  const auto byte = static_cast<unsigned char>(c);
  const std::uint64_t c8 = 0x0101010101010101u * byte;
  bool ok = true;
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) ok &= Load8(p + i) == c8;
    if (i < n) ok &= Load8(p + n - 8) == c8;
  } else if (n >= 4) {
    const auto c4 = static_cast<std::uint32_t>(c8);
    ok = static_cast<unsigned>(Load4(p) == c4) & static_cast<unsigned>(Load4(p + n - 4) == c4);
  } else if (n >= 2) {
    const auto c2 = static_cast<std::uint16_t>(c8);
    ok = static_cast<unsigned>(Load2(p) == c2) & static_cast<unsigned>(Load2(p + n - 2) == c2);
  } else if (n == 1) {
    ok = p[0] == c;
  }
  return ok;
}
}  // namespace digits_internal

// Branch-free tests over whole fields: these run on every field of every
// claim.
inline constexpr bool AllDigits(const char* p, std::size_t n) {
  if (!__builtin_is_constant_evaluated()) return digits_internal::AllDigitsRun(p, n);
  for (std::size_t i = 0; i < n; ++i)
    if (!IsDigit(p[i])) return false;
  return true;
}

template <std::size_t N>
constexpr bool AllDigits(const char (&field)[N]) {
  return AllDigits(&field[0], N);
}

template <std::size_t N>
constexpr bool AllChar(const char (&field)[N], char c) {
  if (!__builtin_is_constant_evaluated()) return digits_internal::AllCharRun(field, N, c);
  for (std::size_t i = 0; i < N; ++i)
    if (field[i] != c) return false;
  return true;
}

namespace digits_internal {

// The value of eight digit characters, eight at a time.
inline std::uint64_t EightDigitsValue(const char* p) {
  std::uint64_t x = Load8(p);
  x = (x & 0x0F0F0F0F0F0F0F0Fu) * 2561 >> 8;
  x = (x & 0x00FF00FF00FF00FFu) * 6553601 >> 16;
  return (x & 0x0000FFFF0000FFFFu) * 42949672960001u >> 32;
}

// The value of four digit characters.
inline std::uint32_t FourDigitsValue(const char* p) {
  std::uint32_t x = Load4(p);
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
  if (!__builtin_is_constant_evaluated() && n - i >= 2) {
    // Two digits of a 16-bit word: the first times 10 plus the second, in
    // the word's high byte.
    const std::uint16_t x = Load2(p + i);
    v = v * 100 + (((x & 0x0F0Fu) * 2561u) >> 8 & 0xFFu);
    i += 2;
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
  return x;
}

// The same for four digits of value (< 10^4), in a 32-bit word.
inline std::uint32_t FourDigitsWord(std::uint32_t value) {
  const std::uint32_t hundreds = (value * 5243) >> 19;  // value / 100 below 43,699
  std::uint32_t x = hundreds | ((value - hundreds * 100) << 16);
  const std::uint32_t tens = ((x * 103) >> 10) & 0x000F000Fu;
  x = tens | ((x - tens * 10) << 8);
  x |= 0x30303030u;
  return x;
}

// The last n characters of a word in memory order (n at most its size),
// stored at p straight from the register.
template <typename Word>
inline void PutWordTail(char* p, std::size_t n, Word word) {
  word = static_cast<Word>(word >> 8 * (sizeof word - n));
  std::memcpy(p, &word, n);
}

// Writes value, known to be below 10^n, as n digits at p, zero-filled
// (1 <= n <= 16).
inline void PutFittingDigits(char* p, std::size_t n, std::uint64_t value) {
  if (n <= 4) {
    PutWordTail(p, n, FourDigitsWord(static_cast<std::uint32_t>(value)));
    return;
  }
  if (n <= 8) {
    PutWordTail(p, n, EightDigitsWord(static_cast<std::uint32_t>(value)));
    return;
  }
  const std::uint64_t high = value / 100000000;
  const std::uint64_t low = EightDigitsWord(static_cast<std::uint32_t>(value - high * 100000000));
  if (n == 9) {
    p[0] = static_cast<char>('0' + high);
  } else if (n <= 12) {
    PutWordTail(p, n - 8, FourDigitsWord(static_cast<std::uint32_t>(high)));
  } else {
    PutWordTail(p, n - 8, EightDigitsWord(static_cast<std::uint32_t>(high)));
  }
  Store8(p + n - 8, low);
}

inline constexpr std::uint64_t kPow10[17] = {
    1u,          10u,          100u,          1000u,          10000u,          100000u,
    1000000u,    10000000u,    100000000u,    1000000000u,    10000000000u,    100000000000u,
    1000000000000u, 10000000000000u, 100000000000000u, 1000000000000000u, 10000000000000000u};

// Writes the low-order n digits of value at p, zero-filled (1 <= n <= 16).
inline void PutDigits(char* p, std::size_t n, std::uint64_t value) {
  PutFittingDigits(p, n, value % kPow10[n]);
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
