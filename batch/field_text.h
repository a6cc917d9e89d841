// Turning record fields and counts into text for people and programs.
#ifndef ZK_BATCH_FIELD_TEXT_H_
#define ZK_BATCH_FIELD_TEXT_H_

#include <cstddef>
#include <cstdint>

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

// Longest text of CountText / CentsText.
inline constexpr std::size_t kMaxCountText = 20;
inline constexpr std::size_t kMaxCentsText = 41;

// Writes n in decimal at out; returns the number of characters.
std::size_t CountText(std::uint64_t n, char* out);
// Writes cents as units, a point and two decimals ("1234.05").
std::size_t CentsText(Cents cents, char* out);

// Copies n bytes, each byte outside printable ASCII replaced by '?'.
void CopyPrintable(const char* src, std::size_t n, char* dst);

// Writes text right-aligned in a field of `width` at dst, cut to the
// field's width from the left when longer (the low-order digits stay).
void PutRight(char* dst, std::size_t width, const char* text, std::size_t n);

}  // namespace zk::batch

#endif  // ZK_BATCH_FIELD_TEXT_H_
