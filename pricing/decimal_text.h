// A number field's two forms: display digits with implied decimals, as the
// records hold it ("000017550" of 2 decimals), and decimal text with its
// point, as people and other programs write it ("175.50"). Every reading
// and writing of a number as text goes through these, apart from the
// batch's fast paths for fields known at compile time (machine_output.cc,
// report_layout.cc), whose tests hold them to the same rule.
#ifndef ZK_PRICING_DECIMAL_TEXT_H_
#define ZK_PRICING_DECIMAL_TEXT_H_

#include <cstddef>
#include <string_view>

#include "pricing/digits.h"

namespace zk {

// Longest text of DecimalText: 18 digits and a point, and a zero before
// the point when every digit is a decimal.
inline constexpr std::size_t kMaxDecimalText = 20;

// Writes the display-digit field digits[0, n) with `decimals` implied
// decimals as a decimal number at out: integer digits without leading
// zeros (at least one), then a point and the decimals when there are any
// ("000017550", 2 -> "175.50"; "074", 0 -> "74"). Returns the number of
// characters written, or 0 when the field is not all digits.
// REQUIRES: 0 < n <= 18, decimals <= n, out has kMaxDecimalText bytes.
std::size_t DecimalText(const char* digits, std::size_t n, std::size_t decimals, char* out);

// A decimal number as text: digits and at most one point, either side of
// the point may be empty but not both ("175.50", "175", "175.", ".5",
// "0007").
struct DecimalParts {
  std::string_view whole;        // the digits before the point as written
  std::string_view significant;  // of them, those that carry a value: no leading zeros
  std::string_view fraction;     // the digits after the point
};

// Whether text is a decimal number; its parts in `number` when it is.
constexpr bool SplitDecimal(std::string_view text, DecimalParts& number) {
  const std::size_t n = text.size();
  std::size_t point = n;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '.' && point == n) {
      point = i;
    } else if (IsDigit(text[i])) {
      ++digits;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  std::size_t first = 0;
  while (first < point && text[first] == '0') ++first;
  number.whole = std::string_view(text.data(), point);
  number.significant = std::string_view(text.data() + first, point - first);
  number.fraction = point < n ? std::string_view(text.data() + point + 1, n - point - 1) : std::string_view();
  return true;
}

// Writes the number as the display digits of `field` (anything with a
// `width` and `decimals`: a catalogue field, a form picture) at out,
// zero-filled on both sides. Byte by byte: fields are a few characters,
// too short for a call.
// REQUIRES: significant.size() <= width - decimals, fraction.size() <= decimals.
template <typename Field>
constexpr void PutDecimalDigits(const DecimalParts& number, const Field& field, char* out) {
  const char* const whole = number.significant.data();
  const char* const fraction = number.fraction.data();
  const std::size_t int_room = field.width - field.decimals;
  const std::size_t lead = int_room - number.significant.size();
  const std::size_t given = number.fraction.size();
  for (std::size_t i = 0; i < int_room; ++i) out[i] = i < lead ? '0' : whole[i - lead];
  for (std::size_t i = 0; i < field.decimals; ++i) out[int_room + i] = i < given ? fraction[i] : '0';
}

}  // namespace zk

#endif  // ZK_PRICING_DECIMAL_TEXT_H_
