// The three searches over a wage-table family (pricing/wage_tables.h), as
// the lookups are written: the reference that the direct indexes of
// pricing/area_index.h are checked against. The driver does not search; the
// searches are built for the tests only (zk_table_search).
// Each is bounded by the family's constant entry counts whatever bytes the
// claim's fields hold, and none reads outside its tables.
#ifndef ZK_PRICING_TABLE_SEARCH_H_
#define ZK_PRICING_TABLE_SEARCH_H_

#include "pricing/wage_tables.h"

namespace zk {

// Year selection: from the last date entry back, the first whose date is
// not after `thru_date` (8 characters, compared as text). A date before the
// first entry selects the first entry (no claim that reaches a lookup is
// that early). Returns the entry: effective date (8) + year code (3).
const char* SelectYear(const WageTableFamily& family, const char* thru_date);

// Code search: binary search of the code table for `code` (family.code_len
// characters, compared byte by byte). Returns the entry number (1 is the
// all-space code), or 0 when the code is not in the table. At most
// kMaxCodeComparisons comparisons.
int FindCode(const WageTableFamily& family, const char* code);

// Row search, backwards through the rows of code entry `entry` (1-based,
// as FindCode returned it): the number of the code's latest row whose year
// code is not after `year_code` (3 characters), or 0 when no row fits. An
// entry that owns no rows (the all-space code) examines none.
// REQUIRES: 1 <= entry <= family.code_entries.
int FindRow(const WageTableFamily& family, int entry, const char* year_code);

}  // namespace zk

#endif  // ZK_PRICING_TABLE_SEARCH_H_
