// Texts without the padding around them: the blanks (spaces and tabs) a
// person or a program may put around what it types or sends, and the
// spaces that fill a fixed-width field after its text.
#ifndef ZK_BASE_TRIM_H_
#define ZK_BASE_TRIM_H_

#include <string_view>

namespace zk {

inline constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The text without blanks at either end.
constexpr std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The text without the spaces at its end.
constexpr std::string_view TrimTrailingSpaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace zk

#endif  // ZK_BASE_TRIM_H_
