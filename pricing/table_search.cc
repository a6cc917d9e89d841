#include "pricing/table_search.h"

#include <cassert>
#include <cstring>

namespace zk {

const char* SelectYear(const WageTableFamily& family, const char* thru_date) {
  int i = family.date_entries;
  while (i > 1 && std::memcmp(thru_date, family.DateEntry(i), kDateLen) < 0) --i;
  return family.DateEntry(i);
}

int FindCode(const WageTableFamily& family, const char* code) {
  int low = 1;
  int high = family.code_entries;
  for (int comparisons = 0; low <= high; ++comparisons) {
    assert(comparisons < kMaxCodeComparisons);
    const int mid = (low + high) / 2;
    // memcmp orders by unsigned byte value, so a space sorts before a digit.
    const int order = std::memcmp(code, family.CodeEntry(mid), static_cast<std::size_t>(family.code_len));
    if (order == 0) return mid;
    if (order < 0) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return 0;
}

int FindRow(const WageTableFamily& family, int entry, const char* year_code) {
  assert(entry >= 1 && entry <= family.code_entries);
  const int p = family.LastRow(entry - 1);
  int r = family.LastRow(entry);
  if (r <= p) return 0;  // owns no rows: none is examined
  for (;;) {
    assert(r - p <= kMaxRowsPerCode);
    if (std::memcmp(year_code, family.Row(r), kYearCodeLen) >= 0) return r;
    --r;
    if (p >= r) return 0;
  }
}

}  // namespace zk
