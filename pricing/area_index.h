// Direct indexes of the two wage-area code tables, in place of the year
// selection, code search and row search (pricing/table_search.h) and, for
// CBSA, the validity rules.
//
// A code of the tables' shapes -- digits and spaces only -- has a position
// of its own in a dense index; any other code has none and is in neither
// table. The through dates fall into spans between the dates where a
// search or a rule can change its answer (the date entries' dates and the
// rules' years), and the outcome of every (code, span) pair is worked out
// at compile time from the tables by the same rules as the searches. A
// lookup is then a few table reads, with no search and no branch on the
// data. area_index_test.cc checks every code position and every span
// against the searches. The driver reads the indexes inline
// (area_index_tables.h); the two functions below are built for the tests
// only (zk_table_search, pricing/CMakeLists.txt).
#ifndef ZK_PRICING_AREA_INDEX_H_
#define ZK_PRICING_AREA_INDEX_H_

namespace zk {

// What a lookup finds for a code and a through date.
inline constexpr int kAreaUnknownCode = -1;  // MSA: not in the table; CBSA: not in it, or all spaces
inline constexpr int kAreaNoRow = 0;         // MSA: no row for the year; CBSA: refused for the year, or no row
struct AreaOutcome {
  int row;         // the row number (1-based), or one of the two above
  int date_entry;  // the selected date entry (1-based), for a row
};

// As MsaLookup would find it (pricing/wage_lookup.h): the code's latest
// row not after the selected year. `code` is 4 characters, `thru_date` 8;
// any bytes give a defined outcome.
AreaOutcome MsaOutcome(const char* code, const char* thru_date);

// As CbsaLookup would find it for a claim without the special indicator:
// the validity rules first, then the code and its row. `code` is 5
// characters, `thru_date` 8; any bytes give a defined outcome.
AreaOutcome CbsaOutcome(const char* code, const char* thru_date);

}  // namespace zk

#endif  // ZK_PRICING_AREA_INDEX_H_
