/*
 * Turns picture texts into field shapes and typed text into the fixed-width characters of a data
 * block field. ParsePicture reads a text such as "9(3)V99" into a Picture, and AcceptTyped later
 * uses it to pick the rules for text, numbers or dates. Each set of rules does all its checks
 * first and writes the output last, so a refused entry leaves the field unchanged. A refusal is a
 * sentence meant for the person typing, built from the picture's own limits. Nothing is kept
 * between calls.
 */
#include "manager/platform/picture.h"

#include <algorithm>
#include <cstring>

#include "base/check.h"
#include "base/printable.h"
#include "base/trim.h"
#include "pricing/decimal_text.h"

namespace zk::dialog {
namespace {

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

Status AcceptText(const Picture& picture, std::string_view typed, std::span<const std::string> choices,
                  std::span<char> out) {
  if (!std::all_of(typed.begin(), typed.end(), [](char c) { return IsPrintableAscii(c); })) {
    return Status::Error("use plain letters, digits, spaces and punctuation only");
  }
  if (!choices.empty()) {
    // Trailing spaces are dropped on both sides, so "NA " matches the choice "NA". An empty entry
    // passes only if a choice is itself blank.
    const std::string_view wanted = TrimTrailingSpaces(typed);
    const bool listed = std::any_of(choices.begin(), choices.end(), [&](const std::string& c) {
      return TrimTrailingSpaces(c) == wanted;
    });
    if (!listed) {
      std::string list;
      for (std::size_t i = 0; i < choices.size(); ++i) {
        // Three choices read: "A", "B" or "C".
        if (i > 0) list += i + 1 == choices.size() ? " or " : ", ";
        list += '"';
        list += TrimTrailingSpaces(choices[i]);
        list += '"';
      }
      return Status::Error("choose " + list);
    }
    // From here the trimmed text counts, so trailing spaces cannot push a listed choice over the
    // width. Without choices they do count.
    typed = wanted;
  }
  if (typed.size() > picture.width) {
    return Status::Error("type at most " + Plural(picture.width, "character", "characters"));
  }
  // Filling first gives the padding: "P-1" in a width of 5 becomes "P-1" and two spaces, and an
  // empty entry becomes all spaces.
  std::fill(out.begin(), out.end(), ' ');
  std::copy(typed.begin(), typed.end(), out.begin());
  return Status::Ok();
}

// Describes the picture for the messages; 3 integer digits and 2 decimals give the example 999.99.
std::string NumberShape(const Picture& picture) {
  if (picture.decimals == 0) return "a whole number of up to " + Plural(picture.int_digits, "digit", "digits");
  std::string example(picture.int_digits, '9');
  example += '.';
  example += std::string(picture.decimals, '9');
  return "a number with up to " + Plural(picture.int_digits, "digit", "digits") +
         " before the point and " + Plural(picture.decimals, "decimal", "decimals") +
         " (at most " + example + ")";
}

Status AcceptNumber(const Picture& picture, std::string_view typed, std::span<char> out) {
  typed = TrimBlanks(typed);
  if (typed.empty()) return Status::Error("required: type " + NumberShape(picture));
  // Refuses even "12." for a whole number, with a message that names the point as the reason.
  if (picture.decimals == 0 && typed.find('.') != std::string_view::npos) {
    return Status::Error("type " + NumberShape(picture) + ", without a point");
  }
  if (typed == ".") return Status::Error("type " + NumberShape(picture));
  DecimalParts number;
  if (!SplitDecimal(typed, number)) return Status::Error("type digits only: " + NumberShape(picture));
  // A picture has at least one integer digit, so a zero alone always fits.
  if (number.significant.size() > picture.int_digits) {
    return Status::Error("too many digits: type " + NumberShape(picture));
  }
  if (number.fraction.size() > picture.decimals) {
    return Status::Error("too many decimals: type " + NumberShape(picture));
  }
  PutDecimalDigits(number, picture, out.data());
  return Status::Ok();
}

Status AcceptDate(std::string_view typed, std::span<char> out) {
  static constexpr char kShape[] = "type the date as MM/DD/CCYY (for example 01/15/2010) or MMDDCCYY";
  typed = TrimBlanks(typed);
  if (typed.empty()) return Status::Error(std::string("required: ") + kShape);
  char digits[8];
  // The length alone does not decide: "1/5/2010" also has eight characters, but its slashes send
  // it to the other branch.
  if (typed.size() == 8 && std::all_of(typed.begin(), typed.end(), IsDigitChar)) {
    std::memcpy(digits, typed.data(), 8);
  } else {
    // M/D/CCYY with one separator kind.
    const std::size_t first = typed.find_first_of("/-.");
    if (first == std::string_view::npos) return Status::Error(kShape);
    const char sep = typed[first];
    // Looks for the same separator again, so "3/1-2010" is refused.
    const std::size_t second = typed.find(sep, first + 1);
    if (second == std::string_view::npos) return Status::Error(kShape);
    const std::string_view mm = typed.substr(0, first);
    const std::string_view dd = typed.substr(first + 1, second - first - 1);
    const std::string_view ccyy = typed.substr(second + 1);
    const auto digits_of = [](std::string_view s, std::size_t lo, std::size_t hi) {
      return s.size() >= lo && s.size() <= hi && std::all_of(s.begin(), s.end(), IsDigitChar);
    };
    if (!digits_of(mm, 1, 2) || !digits_of(dd, 1, 2) || !digits_of(ccyy, 4, 4)) {
      return Status::Error(std::string(kShape) + "; the year has four digits");
    }
    // One-digit months and days get a leading zero: "3/1/2010" is stored as 03012010.
    digits[0] = mm.size() == 2 ? mm[0] : '0';
    digits[1] = mm.back();
    digits[2] = dd.size() == 2 ? dd[0] : '0';
    digits[3] = dd.back();
    std::memcpy(digits + 4, ccyy.data(), 4);
  }
  std::copy(digits, digits + 8, out.begin());
  return Status::Ok();
}

// Reads "(n)" at |at|; returns the count (1 when there is no parenthesis)
// or 0 when malformed.
std::size_t ReadRepeat(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '(') return 1;
  const std::size_t close = text.find(')', at);
  // At most three digits fit between the parentheses, which keeps the count at 999 or less and the
  // sum below from overflowing. "(0)" also ends as 0 and so counts as malformed.
  if (close == std::string_view::npos || close == at + 1 || close - at > 4) return 0;
  std::size_t n = 0;
  for (std::size_t i = at + 1; i < close; ++i) {
    if (!IsDigitChar(text[i])) return 0;
    n = n * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  at = close + 1;
  return n;
}

}  // namespace

std::optional<Picture> ParsePicture(std::string_view text) {
  if (text == "MMDDCCYY") return Picture{.kind = Picture::Kind::kDate, .width = 8};
  if (text.empty()) return std::nullopt;
  Picture picture;
  // Whatever does not start with X is taken for a number at first; a wrong symbol is then refused
  // in the loop.
  picture.kind = text[0] == 'X' ? Picture::Kind::kText : Picture::Kind::kNumber;
  bool seen_v = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const char symbol = text[at++];
    if (symbol == 'V') {
      if (picture.kind != Picture::Kind::kNumber || seen_v) return std::nullopt;
      seen_v = true;
      continue;
    }
    const std::size_t n = ReadRepeat(text, at);
    if (n == 0) return std::nullopt;
    if (symbol == 'X' && picture.kind == Picture::Kind::kText) {
      picture.width += n;
    } else if (symbol == '9' && picture.kind == Picture::Kind::kNumber) {
      (seen_v ? picture.decimals : picture.int_digits) += n;
      // V takes no room of its own: "9(7)V99" has 7 integer digits, 2 decimals and a width of 9.
      picture.width += n;
    } else {
      return std::nullopt;
    }
    // Checked after every symbol, so the width cannot grow far past the limit however long the
    // text is.
    if (picture.width > kMaxPictureWidth) return std::nullopt;
  }
  // "V99" is refused here because it has no integer digit.
  if (picture.kind == Picture::Kind::kNumber && (picture.int_digits == 0 || picture.width > 18)) {
    return std::nullopt;
  }
  return picture;
}

Status AcceptTyped(const Picture& picture, std::string_view typed, std::span<const std::string> choices,
                   std::span<char> out) {
  ZK_CHECK(out.size() == picture.width);
  // Comes before the rules of each kind, so an overlong entry is turned away without a look at its
  // characters.
  if (typed.size() > kMaxTypedChars) {
    return Status::Error("far too long: type at most " + Plural(picture.width, "character", "characters"));
  }
  switch (picture.kind) {
    case Picture::Kind::kText:
      return AcceptText(picture, typed, choices, out);
    case Picture::Kind::kNumber:
      return AcceptNumber(picture, typed, out);
    case Picture::Kind::kDate:
      return AcceptDate(typed, out);
  }
  // Reached only if |kind| holds a value outside the enumeration.
  return Status::Error("unknown picture");
}

}  // namespace zk::dialog
