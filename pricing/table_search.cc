#include "pricing/table_search.h"

#include "base/check.h"
#include "base/text_key.h"

namespace zk {

static_assert(kDateLen <= kMaxTextKeyLen && kCbsaCodeLen <= kMaxTextKeyLen && kYearCodeLen <= kMaxTextKeyLen);

const char* SelectYear(const WageTableFamily& family, const char* thru_date) {
  const std::uint64_t date = TextKey<kDateLen>(thru_date);
  int i = family.date_entries;
  while (i > 1 && date < TextKey<kDateLen>(family.DateEntry(i))) --i;
  return family.DateEntry(i);
}

int FindCode(const WageTableFamily& family, const char* code) {
  // Keys order as the characters do (base/text_key.h). The codes are unique
  // and ascending, so the entry the halving lands on is the one equal to
  // the code, if any.
  const std::uint64_t key = TextKey(code, family.code_len);
  int base = 1;
  int len = family.code_entries;
  while (len > 1) {  // ceil(log2(entries)) steps: 9 for both families
    const int half = len / 2;
    if (TextKey(family.CodeEntry(base + half), family.code_len) <= key) base += half;
    len -= half;
  }
  return TextKey(family.CodeEntry(base), family.code_len) == key ? base : 0;
}

int FindRow(const WageTableFamily& family, int entry, const char* year_code) {
  ZK_CHECK(entry >= 1 && entry <= family.code_entries);
  const std::uint64_t year = TextKey<kYearCodeLen>(year_code);
  const int p = family.LastRow(entry - 1);
  int r = family.LastRow(entry);
  if (r <= p) return 0;  // owns no rows: none is examined
  ZK_CHECK(r - p <= kMaxRowsPerCode);
  for (;;) {
    if (year >= TextKey<kYearCodeLen>(family.Row(r))) return r;
    --r;
    if (p >= r) return 0;
  }
}

}  // namespace zk
