// Turning record fields and counts into text for people and programs.
#ifndef ZK_BATCH_FIELD_TEXT_H_
#define ZK_BATCH_FIELD_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "batch/tally.h"

namespace zk::batch {

// Longest text of DecimalText: 18 digits, a point.
inline constexpr std::size_t kMaxDecimalText = 19;

// Writes the display-digit field digits[0, n) with `decimals` implied
// decimals as a decimal number at out: integer digits without leading
// zeros (at least one), then a point and the decimals when there are any
// ("000017550", 2 -> "175.50"; "074", 0 -> "74"). Returns the number of
// characters written, or 0 when the field is not all digits.
// REQUIRES: 0 < n <= 18, decimals <= n, out has kMaxDecimalText bytes.
std::size_t DecimalText(const char* digits, std::size_t n, std::size_t decimals, char* out);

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

// Longest text of CountText / CentsText.
inline constexpr std::size_t kMaxCountText = 20;
inline constexpr std::size_t kMaxCentsText = 41;

// Writes n in decimal at out; returns the number of characters.
std::size_t CountText(std::uint64_t n, char* out);
// Writes cents as units, a point and two decimals ("1234.05").
std::size_t CentsText(Cents cents, char* out);

// Writes text right-aligned in a field of `width` at dst, cut to the
// field's width from the left when longer (the low-order digits stay).
void PutRight(char* dst, std::size_t width, const char* text, std::size_t n);

}  // namespace zk::batch

#endif  // ZK_BATCH_FIELD_TEXT_H_
