/*
 * Checks the generated wage tables while the program is compiled, then publishes them as the two
 * table families and as the built-in wage set. Size checks come first, then the order and
 * ownership rules of dates, codes and rows, and last the direct indexes built from the same
 * arrays. A data set that breaks a rule stops the build. The structural check is also offered at
 * run time, so tables loaded later are held to the same rules.
 */
#include "pricing/wage_tables.h"

#include "pricing/wage_set.h"
#include "pricing/wage_table_data.h"  // generated from data/ at build time

namespace zk {
namespace {

using wage_data::kCbsaCodeTable;
using wage_data::kCbsaWageTable;
using wage_data::kMsaCodeTable;
using wage_data::kMsaRateTable;

// N counts the literal's terminating NUL, hence the + 1: 389 MSA entries of 4 + 5 characters need
// an array of 3502.
template <int N>
constexpr bool HasSize(const char (&)[N], int entries, int entry_len) {
  return N == entries * entry_len + 1;
}
static_assert(HasSize(kMsaDateTable, kMsaDateEntries, kDateEntryLen));
static_assert(HasSize(kCbsaDateTable, kCbsaDateEntries, kDateEntryLen));
static_assert(HasSize(kMsaCodeTable, kMsaCodeEntries, kMsaCodeLen + kLastRowLen),
              "the data set's MSA code table does not have 389 entries");
static_assert(HasSize(kMsaRateTable, kMsaRateRows, kMsaRowLen),
              "the data set's MSA rate table does not have 388 rows");
static_assert(HasSize(kCbsaCodeTable, kCbsaCodeEntries, kCbsaCodeLen + kLastRowLen),
              "the data set's CBSA code table does not have 460 entries");
static_assert(HasSize(kCbsaWageTable, kCbsaWageRows, kCbsaRowLen),
              "the data set's CBSA wage table does not have 2260 rows");

// Binary search over n entries compares at most floor(log2 n) + 1 times.
constexpr int MaxComparisons(int n) {
  // Counts halvings down to zero: 460, 230, 115, 57, 28, 14, 7, 3, 1 makes 9, which is the limit.
  // A table of 512 entries would need 10 and fail the asserts below.
  int c = 0;
  for (; n > 0; n /= 2) ++c;
  return c;
}
static_assert(MaxComparisons(kMsaCodeEntries) <= kMaxCodeComparisons);
static_assert(MaxComparisons(kCbsaCodeEntries) <= kMaxCodeComparisons);

constexpr bool Digits(const char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}
// Has no check of its own: the callers run Digits over the same characters first. They convert at
// most 5 digits, which fits an int.
constexpr int Value(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}
// Byte order, as the code search compares.
constexpr int Compare(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    // Plain char may be signed; without the casts a byte of 0x80 or more could sort before a
    // space.
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Date entries ascend by date; year codes run 001, 002, ... in order.
constexpr bool DateTableSound(const char* t, int entries) {
  for (int i = 0; i < entries; ++i) {
    const char* e = t + i * kDateEntryLen;
    if (!Digits(e, kDateEntryLen) || Value(e + kDateLen, kYearCodeLen) != i + 1) return false;
    // Equal dates fail too, so the order is strict. The first entry has no predecessor to compare.
    if (i > 0 && Compare(e - kDateEntryLen, e, kDateLen) >= 0) return false;
  }
  return true;
}
static_assert(DateTableSound(kMsaDateTable, kMsaDateEntries));
static_assert(DateTableSound(kCbsaDateTable, kCbsaDateEntries));

// Everything the code and row searches rely on: entry 1 is the all-space
// code owning no rows; codes strictly ascend; last rows are digits, never
// decrease and end at the last row; a code owns at most kMaxRowsPerCode
// rows, ascending by a year code of the date table; row values are digits.
constexpr bool FamilySound(const char* codes, int code_len, int entries, const char* rows,
                           int row_len, int row_count, int year_codes) {
  const int entry_len = code_len + kLastRowLen;
  for (int i = 0; i < code_len; ++i)
    if (codes[i] != ' ') return false;
  // Entry k owns rows prev_last + 1 to last, so the previous entry's end is carried along.
  int prev_last = 0;
  for (int k = 0; k < entries; ++k) {
    const char* e = codes + k * entry_len;
    if (k > 0 && Compare(e - entry_len, e, code_len) >= 0) return false;
    if (!Digits(e + code_len, kLastRowLen)) return false;
    const int last = Value(e + code_len, kLastRowLen);
    if (k == 0 && last != 0) return false;
    // Bounding last by row_count must come before the loop below, which reads rows up to it. After
    // a previous end of 5, an end of 9 gives rows 6 to 9; 11 would give six rows and is refused.
    // An equal end is a code without rows.
    if (last < prev_last || last > row_count || last - prev_last > kMaxRowsPerCode) return false;
    for (int r = prev_last + 1; r <= last; ++r) {
      const char* row = rows + (r - 1) * row_len;
      if (!Digits(row, row_len)) return false;
      const int year = Value(row, kYearCodeLen);
      if (year < 1 || year > year_codes) return false;
      // Only rows of the same code are compared; the row before a code's first belongs to another
      // code.
      if (r > prev_last + 1 && Value(row - row_len, kYearCodeLen) >= year) return false;
    }
    prev_last = last;
  }
  // Rows left over after the last code would belong to nobody, so the count must match exactly.
  return prev_last == row_count;
}
static_assert(FamilySound(kMsaCodeTable, kMsaCodeLen, kMsaCodeEntries, kMsaRateTable, kMsaRowLen,
                          kMsaRateRows, kMsaDateEntries),
              "the MSA tables break the structure the searches rely on");
static_assert(FamilySound(kCbsaCodeTable, kCbsaCodeLen, kCbsaCodeEntries, kCbsaWageTable,
                          kCbsaRowLen, kCbsaWageRows, kCbsaDateEntries),
              "the CBSA tables break the structure the searches rely on");

constexpr WageTableFamily kMsaTables = {
    kMsaDateTable, kMsaDateEntries, kMsaCodeTable, kMsaCodeLen,
    kMsaCodeEntries, kMsaRateTable, kMsaRowLen, kMsaRateRows,
};

constexpr WageTableFamily kCbsaTables = {
    kCbsaDateTable, kCbsaDateEntries, kCbsaCodeTable, kCbsaCodeLen,
    kCbsaCodeEntries, kCbsaWageTable, kCbsaRowLen, kCbsaWageRows,
};

namespace ai = area_index_internal;
constexpr ai::MsaTables kMsaIndexed = {kMsaCodeTable, kMsaRateTable, kMsaRowLen, kMsaDateTable};
constexpr ai::CbsaTables kCbsaIndexed = {kCbsaCodeTable, kCbsaWageTable, kCbsaRowLen, kCbsaDateTable};
static_assert(ai::AllCodesPlaced<ai::MsaTables, kMsaCodeLen, kMsaCodeEntries>(kMsaIndexed),
              "an MSA code of characters other than digits and spaces");
static_assert(ai::AllCodesPlaced<ai::CbsaTables, kCbsaCodeLen, kCbsaCodeEntries>(kCbsaIndexed),
              "a CBSA code of characters other than digits and spaces");

// Filled by a lambda run at compile time, so the indexes are constant data and cannot disagree
// with the tables they were built from.
constexpr ai::AreaIndexes kBuiltinIndexes = [] {
  ai::AreaIndexes x{};
  ai::FillAreaIndexes(kMsaIndexed, kCbsaIndexed, x);
  return x;
}();

}  // namespace

// The extern declarations in the header give these constants external linkage; without them a
// const here would be private to this source.
const WageTableFamily kMsaFamily = kMsaTables;
const WageTableFamily kCbsaFamily = kCbsaTables;

// constinit makes the compiler reject any initializer that needs code at startup, so static
// objects elsewhere can read the set before main runs.
constinit const WageSet kBuiltinWageSet = {
    kMsaTables,
    kCbsaTables,
    &kBuiltinIndexes,
    wage_data::kDataSetName,
    wage_data::kDataSetRevision,
    wage_data::kDataSetFingerprint,
    wage_data::kDataSetOfficial,
};

const char* DataSetLabel() { return wage_data::kDataSetOfficial ? "official" : "sample"; }

// Reads as many characters as the family's counts and lengths call for, so these must match the
// real buffers before the call. The date table is not examined.
bool TablesSound(const WageTableFamily& f, int year_codes) {
  return FamilySound(f.code_table, f.code_len, f.code_entries, f.row_table, f.row_len, f.row_entries, year_codes);
}

}  // namespace zk
