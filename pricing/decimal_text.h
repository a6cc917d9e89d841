// A number field's two forms: display digits with implied decimals, as the
// records hold it ("000017550" of 2 decimals), and decimal text with its
// point, as people and other programs write it ("175.50"). Every reading
// and writing of a number as text goes through these, apart from the
// batch's fixed-width fast paths, which the tests hold to DecimalText.
#ifndef ZK_PRICING_DECIMAL_TEXT_H_
#define ZK_PRICING_DECIMAL_TEXT_H_

#include <cstddef>
#include <optional>
#include <string_view>

#include "pricing/digits.h"

namespace zk {

// Longest text of DecimalText: 18 digits, a point.
inline constexpr std::size_t kMaxDecimalText = 19;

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
  std::string_view whole;     // the digits before the point, as written
  std::string_view fraction;  // the digits after it

  // The integer digits that carry a value: whole without leading zeros.
  constexpr std::string_view Significant() const {
    std::string_view s = whole;
    while (!s.empty() && s.front() == '0') s.remove_prefix(1);
    return s;
  }
};

// The parts of text, or nothing when it is not a decimal number.
constexpr std::optional<DecimalParts> SplitDecimal(std::string_view text) {
  std::size_t point = text.size();
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' && point == text.size()) {
      point = i;
    } else if (IsDigit(text[i])) {
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  return DecimalParts{text.substr(0, point), point < text.size() ? text.substr(point + 1) : std::string_view()};
}

// Writes the number as the int_digits + decimals display digits of a
// field at out, zero-filled on both sides. Byte by byte: fields are a few
// characters, too short for a call.
// REQUIRES: Significant().size() <= int_digits, fraction.size() <= decimals.
constexpr void PutDecimalDigits(const DecimalParts& number, std::size_t int_digits, std::size_t decimals,
                                char* out) {
  const std::string_view whole = number.Significant();
  ZK_CHECK(whole.size() <= int_digits && number.fraction.size() <= decimals);
  char* o = out;
  for (std::size_t i = whole.size(); i < int_digits; ++i) *o++ = '0';
  for (char c : whole) *o++ = c;
  for (char c : number.fraction) *o++ = c;
  for (std::size_t i = number.fraction.size(); i < decimals; ++i) *o++ = '0';
}

}  // namespace zk

#endif  // ZK_PRICING_DECIMAL_TEXT_H_
