#include "batch/field_text.h"

#include <bit>
#include <cstring>

#include "batch/line_check.h"
#include "base/check.h"
#include "pricing/digits.h"

namespace zk::batch {

std::size_t CountText(std::uint64_t n, char* out) {
  // Up to eight digits from one word; more, a word or two more before it.
  if (n < 100000000) {
    const std::uint64_t word = EightDigitsWord(static_cast<std::uint32_t>(n));
    const std::uint64_t zeros = word ^ 0x3030303030303030u;  // a byte per digit, zero for '0'
    const std::size_t lead = n == 0 ? 7 : static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
    const std::size_t len = 8 - lead;
    // The last len bytes of the word, in two overlapping stores of four
    // (or bytes), rather than a copy of a length known only now.
    const std::uint64_t digits = word >> (8 * lead);
    if (len >= 4) {
      const auto head = static_cast<std::uint32_t>(digits);
      const auto tail = static_cast<std::uint32_t>(digits >> (8 * (len - 4)));
      std::memcpy(out, &head, 4);
      std::memcpy(out + len - 4, &tail, 4);
    } else {
      out[0] = static_cast<char>(digits);
      if (len >= 2) out[1] = static_cast<char>(digits >> 8);
      if (len >= 3) out[2] = static_cast<char>(digits >> 16);
    }
    return len;
  }
  const std::size_t len = CountText(n / 100000000, out);
  PutFittingDigits(out + len, 8, n % 100000000);
  return len + 8;
}

std::size_t CentsText(Cents cents, char* out) {
  char tmp[kMaxCentsText];
  std::size_t len = 0;
  Cents units = cents / 100;
  const auto hundredths = static_cast<unsigned>(cents % 100);
  do {
    tmp[len++] = static_cast<char>('0' + static_cast<unsigned>(units % 10));
    units /= 10;
  } while (units != 0);
  for (std::size_t i = 0; i < len; ++i) out[i] = tmp[len - 1 - i];
  out[len++] = '.';
  out[len++] = static_cast<char>('0' + hundredths / 10);
  out[len++] = static_cast<char>('0' + hundredths % 10);
  return len;
}

void PutRight(char* dst, std::size_t width, const char* text, std::size_t n) {
  if (n > width) {
    text += n - width;
    n = width;
  }
  std::memcpy(dst + (width - n), text, n);
}

}  // namespace zk::batch
