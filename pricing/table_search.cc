#include "pricing/table_search.h"

#include <cassert>

#include "pricing/text_key.h"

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
  int low = 1;
  int high = family.code_entries;
  for (int comparisons = 0; low <= high; ++comparisons) {
    assert(comparisons < kMaxCodeComparisons);
    const int mid = (low + high) / 2;
    const std::uint64_t entry = family.code_keys[mid - 1];
    if (key == entry) return mid;
    if (key < entry) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return 0;
}

int FindRow(const WageTableFamily& family, int entry, const char* year_code) {
  assert(entry >= 1 && entry <= family.code_entries);
  const std::uint64_t year = TextKey<kYearCodeLen>(year_code);
  const int p = family.LastRow(entry - 1);
  int r = family.LastRow(entry);
  if (r <= p) return 0;  // owns no rows: none is examined
  for (;;) {
    assert(r - p <= kMaxRowsPerCode);
    if (year >= family.row_year_keys[r - 1]) return r;
    --r;
    if (p >= r) return 0;
  }
}

}  // namespace zk
