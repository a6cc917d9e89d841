// The wage-area tables built into the driver: the 2005 MSA composite rates
// and the 2006-2010 CBSA wage indexes.
//
// Each family is three tables of fixed-width character entries:
//  - a date table: effective date CCYYMMDD (8) + year code (3), ascending;
//  - a code table: code + number of the code's last row (5 digits). Entries
//    ascend by the byte values of the code and entry 1 is the all-space code
//    with last row 00000. The rows of entry k are the rows after entry k-1's
//    last row up to its own, ascending by year code, one row per year code;
//  - a row table: year code (3) + that year's values.
// Entries and rows are numbered from 1. The code and row tables come from
// the data set in data/ (checked and generated at build time); the date
// tables are fixed here. The structure the searches rely on is proved at
// compile time in wage_tables.cc, so no search can leave a table.
#ifndef ZK_PRICING_WAGE_TABLES_H_
#define ZK_PRICING_WAGE_TABLES_H_

#include "base/check.h"
#include "pricing/digits.h"

namespace zk {

// Entry counts: constants of the searches, not taken from the data. The
// build refuses a data set that does not match them.
inline constexpr int kMsaDateEntries = 1;
inline constexpr int kMsaCodeEntries = 389;
inline constexpr int kMsaRateRows = 388;
inline constexpr int kCbsaDateEntries = 5;
inline constexpr int kCbsaCodeEntries = 460;
inline constexpr int kCbsaWageRows = 2260;

inline constexpr int kDateLen = 8;
inline constexpr int kYearCodeLen = 3;
inline constexpr int kDateEntryLen = kDateLen + kYearCodeLen;
inline constexpr int kLastRowLen = 5;
inline constexpr int kMsaCodeLen = 4;
inline constexpr int kCbsaCodeLen = 5;
inline constexpr int kMsaRowLen = kYearCodeLen + 6 + 6;  // hospital 9(4)V99, independent 9(4)V99
inline constexpr int kCbsaRowLen = kYearCodeLen + 5;     // wage index 9V9(4)

// Limits the searches rely on, proved against the tables at compile time.
inline constexpr int kMaxCodeComparisons = 9;  // ceil(log2(entries + 1)) for 389 and 460
inline constexpr int kMaxRowsPerCode = 5;      // the row search steps back at most four rows

// One family's three tables, as characters.
struct WageTableFamily {
  const char* date_table;  // date_entries x kDateEntryLen
  int date_entries;
  const char* code_table;  // code_entries x (code_len + kLastRowLen)
  int code_len;
  int code_entries;
  const char* row_table;   // row_entries x row_len
  int row_len;
  int row_entries;

  const char* DateEntry(int i) const { return date_table + (i - 1) * kDateEntryLen; }
  const char* CodeEntry(int i) const { return code_table + (i - 1) * (code_len + kLastRowLen); }
  const char* Row(int r) const { return row_table + (r - 1) * row_len; }
  // The number of entry i's last row; 0 for entry 0, before the first.
  // REQUIRES: 0 <= i <= code_entries.
  int LastRow(int i) const {
    ZK_CHECK(i >= 0 && i <= code_entries);
    return i == 0 ? 0 : static_cast<int>(DigitsValue(CodeEntry(i) + code_len, kLastRowLen));
  }
};

// The effective dates of the two families: one MSA year (the 2005 rates
// apply to every claim), and one CBSA year per rate year 2006 to 2010.
inline constexpr char kMsaDateTable[] = "20050401001";
inline constexpr char kCbsaDateTable[] =
    "20060101001"
    "20070101002"
    "20080101003"
    "20090101004"
    "20100101005";

// CBSA codes that are valid only in some years. The through year (the first
// four characters of the through date) is compared as text, the code over
// all 5 characters; the first rule that matches refuses the claim.
struct ValidityRule {
  bool after;  // true: through year after `year`; false: before it
  char year[5];
  int code_count;
  char codes[3][6];
};
inline constexpr ValidityRule kValidityRules[] = {
    {true, "2008", 1, {"42260"}},
    {true, "2007", 1, {"21604"}},
    {true, "2006", 1, {"46940"}},
    {false, "2009", 1, {"14600"}},
    {false, "2008", 3, {"37380", "37764", "29420"}},
    {false, "2007", 1, {"42680"}},
};

extern const WageTableFamily kMsaFamily;
extern const WageTableFamily kCbsaFamily;

// The label of the data set the tables were built from: "sample" or
// "official". Programs show it wherever a user sees payments.
const char* DataSetLabel();

// Whether a family's code and row tables have the structure the searches
// rely on, as proved for the compiled-in tables at compile time: for
// tables made at run time, checked again when they are loaded.
bool TablesSound(const WageTableFamily& family, int year_codes);

}  // namespace zk

#endif  // ZK_PRICING_WAGE_TABLES_H_
