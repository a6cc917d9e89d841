// Typed access to display-digit fields: unsigned decimal digits '0'-'9',
// right-justified, zero-filled, with no stored point or sign.
#ifndef ZK_PRICING_DIGITS_H_
#define ZK_PRICING_DIGITS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// Value of a field of display digits as an integer of its last digit's
// unit. REQUIRES: every character is a digit (N <= 18).
template <std::size_t N>
constexpr std::int64_t DigitsValue(const char (&field)[N]) {
  static_assert(N <= 18, "a display field of more than 18 digits overflows 64 bits");
  std::int64_t v = 0;
  for (std::size_t i = 0; i < N; ++i) v = v * 10 + (field[i] - '0');
  return v;
}

inline std::int64_t DigitsValue(const char* p, std::size_t n) {
  std::int64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// The two-digit pairs "00" to "99", for writing two digits at a time.
inline constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the low-order n digits of value at p, zero-filled.
inline void PutDigits(char* p, std::size_t n, std::uint64_t value) {
  std::size_t i = n;
  while (i >= 2) {
    std::uint64_t pair = value % 100;
    value /= 100;
    i -= 2;
    std::memcpy(p + i, &kDigitPairs[2 * pair], 2);
  }
  if (i == 1) p[0] = static_cast<char>('0' + value % 10);
}

// Writes the low-order N digits of |value| into the field, zero-filled.
template <std::size_t N, typename Int>
inline void PutDigits(char (&field)[N], Int value) {
  static_assert(N <= 19);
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
