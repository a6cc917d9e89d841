// Typed access to display-digit fields: unsigned decimal digits '0'-'9',
// right-justified, zero-filled, with no stored point or sign.
#ifndef ZK_PRICING_DIGITS_H_
#define ZK_PRICING_DIGITS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zk {

inline constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

template <std::size_t N>
constexpr bool AllDigits(const char (&field)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (!IsDigit(field[i])) return false;
  return true;
}

inline bool AllDigits(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!IsDigit(p[i])) return false;
  return true;
}

template <std::size_t N>
constexpr bool AllChar(const char (&field)[N], char c) {
  for (std::size_t i = 0; i < N; ++i)
    if (field[i] != c) return false;
  return true;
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

// Writes the low-order N digits of |value| into the field, zero-filled.
template <std::size_t N, typename Int>
constexpr void PutDigits(char (&field)[N], Int value) {
  static_assert(N <= 38);
  if (value < 0) value = -value;
  for (std::size_t i = N; i-- > 0;) {
    field[i] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  }
}

// Writes the low-order n digits of |value| at p, zero-filled.
template <typename Int>
constexpr void PutDigits(char* p, std::size_t n, Int value) {
  if (value < 0) value = -value;
  for (std::size_t i = n; i-- > 0;) {
    p[i] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  }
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
