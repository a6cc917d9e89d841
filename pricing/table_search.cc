#include "pricing/table_search.h"

#include <cstddef>

#include "base/check.h"
#include "base/text_key.h"

namespace zk {

static_assert(kDateLen <= kMaxTextKeyLen && kCbsaCodeLen <= kMaxTextKeyLen && kYearCodeLen <= kMaxTextKeyLen);

const char* SelectYear(const WageTableFamily& family, const char* thru_date) {
  const std::uint64_t date = TextKey<kDateLen>(thru_date);
  int i = family.date_entries;
  while (i > 1 && date < family.date_keys[i - 1]) --i;
  return family.DateEntry(i);
}

int FindCode(const WageTableFamily& family, const char* code) {
  return FindCodeKey(family, TextKey(code, family.code_len));
}

int FindCodeKey(const WageTableFamily& family, std::uint64_t key) {
  // A binary search whose steps depend only on the entry count, not on the
  // code: each step halves the range with a conditional move, so codes in
  // any order cost the same and mispredict nothing. The codes are unique
  // and ascending, so the entry it lands on is the one equal to the code,
  // if any.
  const std::uint64_t* keys = family.code_keys;
  const std::uint64_t* base = keys;
  auto len = static_cast<std::size_t>(family.code_entries);
  while (len > 1) {  // ceil(log2(entries)) steps: 9 for both families
    const std::size_t half = len / 2;
    base = base[half] <= key ? base + half : base;
    len -= half;
  }
  return *base == key ? static_cast<int>(base - keys) + 1 : 0;
}

int FindRow(const WageTableFamily& family, int entry, const char* year_code) {
  ZK_CHECK(entry >= 1 && entry <= family.code_entries);
  const std::uint64_t year = TextKey<kYearCodeLen>(year_code);
  // Both entries are in range: the last rows are read without LastRow's
  // own check.
  const int p = family.last_rows[entry - 1];
  int r = family.last_rows[entry];
  if (r <= p) return 0;  // owns no rows: none is examined
  ZK_CHECK(r - p <= kMaxRowsPerCode);
  for (;;) {
    if (year >= family.row_year_keys[r - 1]) return r;
    --r;
    if (p >= r) return 0;
  }
}

}  // namespace zk
