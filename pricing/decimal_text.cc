#include "pricing/decimal_text.h"

#include <cstdint>

#include "base/check.h"
#include "base/load_store.h"

namespace zk {

std::size_t DecimalText(const char* digits, std::size_t n, std::size_t decimals, char* out) {
  ZK_CHECK(n > 0 && n <= 18 && decimals <= n);
  if (!AllDigits(digits, n)) return 0;
  const std::size_t int_digits = n - decimals;
  // Leading zeros, at most int_digits - 1 of them: eight, then four at a
  // time while whole words of them lie before the last integer digit.
  std::size_t first = 0;
  const std::size_t may_skip = int_digits == 0 ? 0 : int_digits - 1;
  constexpr std::uint64_t kZeros = 0x3030303030303030u;
  while (first + 8 <= may_skip) {
    if (Load8(digits + first) != kZeros) break;
    first += 8;
  }
  if (first + 4 <= may_skip && Load4(digits + first) == static_cast<std::uint32_t>(kZeros)) first += 4;
  while (first < may_skip && digits[first] == '0') ++first;
  std::size_t len = 0;
  if (int_digits == 0) {
    out[len++] = '0';
  } else {
    CopySmall(out, digits + first, int_digits - first);
    len = int_digits - first;
  }
  if (decimals > 0) {
    out[len++] = '.';
    CopySmall(out + len, digits + int_digits, decimals);
    len += decimals;
  }
  return len;
}


}  // namespace zk
