// Printable ASCII, 0x20 (space) to 0x7E ('~'): the bytes a record holds and
// the only ones shown to a person as they are. Wherever bytes from outside
// are shown (a rejected line, a form field, a print title), each other byte
// is shown as '?'.
#ifndef ZK_BASE_PRINTABLE_H_
#define ZK_BASE_PRINTABLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/load_store.h"

namespace zk {

inline constexpr char kUnprintableShownAs = '?';

inline constexpr bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
inline constexpr bool IsPrintableAscii(char c) { return IsPrintableAscii(static_cast<unsigned char>(c)); }

// The character as shown: itself when printable ASCII, else '?'.
inline constexpr char Printable(char c) { return IsPrintableAscii(c) ? c : kUnprintableShownAs; }

// Copies n bytes, each as Printable shows it (dst may be src). Inline,
// eight bytes at a time: the batch report copies a few fields of every
// claim this way.
inline void CopyPrintable(const char* src, std::size_t n, char* dst) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = Load8(src + i);
    // Some byte below 0x20, or above 0x7E (adding 1 sets its high bit, or
    // it was set): each test exact in its lane or caused by a lane that
    // is itself outside, so the word is all printable iff both are clear.
    const std::uint64_t below = (x - kOnes * 0x20) & ~x & kHigh;
    const std::uint64_t above = ((x + kOnes) | x) & kHigh;
    if ((below | above) != 0) break;
    Store8(dst + i, x);
  }
  for (; i < n; ++i) dst[i] = IsPrintableAscii(src[i]) ? src[i] : kUnprintableShownAs;
}

// The bytes as Printable shows them.
inline std::string PrintableCopy(std::string_view bytes) {
  std::string out(bytes);
  CopyPrintable(out.data(), out.size(), out.data());
  return out;
}

}  // namespace zk

#endif  // ZK_BASE_PRINTABLE_H_
