// Field pictures of the dialog run time: the shape of a form field in the
// data block and the rules for what may be typed into it.
//
//   X(n) or XXX   n characters of text, left-justified, space-padded
//   9(n) or 999   an unsigned whole number of up to n digits, right-justified
//                 and zero-filled
//   9(i)V9(d)     an unsigned number of up to i integer digits and d
//                 decimals, stored as i + d digits with no point
//   MMDDCCYY      a date, 8 digits: month, day, four-digit year
//
// Typed text is checked against the picture before anything is written to
// the data block: text fields take printable ASCII only; numbers take
// digits and at most one decimal point; dates take MMDDCCYY or M/D/CCYY
// (with '/', '-' or '.'). Whether a date exists on the calendar is for the
// program to judge, not the run time.
#ifndef ZK_MANAGER_PLATFORM_PICTURE_H_
#define ZK_MANAGER_PLATFORM_PICTURE_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"

namespace zk::dialog {

inline constexpr std::size_t kMaxPictureWidth = 256;
inline constexpr std::size_t kMaxTypedChars = 64;  // longer typing is refused unread

struct Picture {
  enum class Kind { kText, kNumber, kDate };
  Kind kind = Kind::kText;
  std::size_t width = 0;       // characters in the data block
  std::size_t int_digits = 0;  // kNumber
  std::size_t decimals = 0;    // kNumber
};

// The picture a text such as "9(7)V99" stands for; empty when it is not one
// of the forms above or wider than kMaxPictureWidth.
std::optional<Picture> ParsePicture(std::string_view text);

// Checks |typed| against |picture| and, when it fits, writes the field's
// characters to |out| (exactly picture.width of them). Otherwise returns
// what is wrong, in words, and leaves |out| alone.
// |choices|, when not empty, are the only values a text field accepts
// (compared without trailing spaces).
// REQUIRES: out.size() == picture.width.
Status AcceptTyped(const Picture& picture, std::string_view typed, std::span<const std::string> choices,
                   std::span<char> out);

}  // namespace zk::dialog

#endif  // ZK_MANAGER_PLATFORM_PICTURE_H_
