// The payment worksheet: the 50 records of the print file that PRINT
// writes for the claim on the form.
//
// Each record is a 96-character line image followed by four spaces, placed
// a given number of lines (1, 2 or 3) below the record before it. Most
// values come from the form data block; the two dates of image F come from
// the claim record, the header from the date read at start-up and the time
// of day read at PRINT.
//
// Numbers that the worksheet shows "ending at a column" are edited with
// these pictures (Z: a leading zero printed as a space; every digit
// position of the source is kept):
//
//   weight, height    999V99   ZZ9.99        e.g. " 70.00", "  0.00"
//   shares            999      ZZ9           e.g. " 75", "100", "  0"
//   training add-on   99       ZZ            e.g. "20", blank when none
//   amounts, rates    9(4)V99  ZZZ9.99       e.g. " 135.15", "   0.00"
//   wage index        99V9(4)  Z9.9999       e.g. " 1.2000"
//   case-mix rate,    9(7)V99  ZZZZZZ9.99    the six low-order digit positions
//   composite rate                           print as ZZZ9.99 would; a rate of
//                                            10,000.00 or more prints in full,
//                                            to the left, never cut
//
// and the factors print as d.dddd, d.ddd or d.ddddd: the digits with a point
// after the first one, no suppression. A numeric field that does not hold
// only digits prints its characters as they stand, right-aligned on the
// same end column. Every character of the form or the claim that is not
// printable ASCII prints as '?', so a record is always 100 printable
// characters.
#ifndef ZK_MANAGER_WORKSHEET_H_
#define ZK_MANAGER_WORKSHEET_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "manager/form_block.h"
#include "manager/manager_state.h"
#include "pricing/records.h"

namespace zk {

inline constexpr std::size_t kWorksheetRecordCount = 50;
inline constexpr std::size_t kWorksheetLineSize = 96;    // the line image
inline constexpr std::size_t kWorksheetRecordSize = 100;  // image + 4 spaces
inline constexpr int kWorksheetMaxAdvanceLines = 3;
static_assert(kWorksheetRecordSize == kWorksheetLineSize + 4);

// The header shows the release label (7 characters) and the manager
// version (5).
static_assert(sizeof kReleaseLabel - 1 == 7);
static_assert(sizeof kManagerVersion - 1 == 5);

struct WorksheetRecord {
  std::uint8_t advance_lines;        // 1..kWorksheetMaxAdvanceLines
  char text[kWorksheetRecordSize];   // printable ASCII, no terminator
};

using Worksheet = std::array<WorksheetRecord, kWorksheetRecordCount>;

// The time of day read at PRINT.
struct TimeOfDay {
  int hour;    // 0..23
  int minute;  // 0..59
};

// Fills `out` with the worksheet of the claim on the form.
// `print_date` is the date read at start-up, CCYYMMDD.
// REQUIRES: 0 <= time.hour <= 23, 0 <= time.minute <= 59.
// Any bytes in `form`, `bill` and `print_date` are accepted.
void BuildWorksheet(const FormDataBlock& form, const BillRecord& bill,
                    const char (&print_date)[8], TimeOfDay time, Worksheet& out);

// The header's hour: "hh" and 'A' or 'P' for an hour 0..23, following the
// 12-hour rules of the header (13..23 -> 1..11 P, 12 -> 12 P, 0..11 A) with
// a leading zero printed as a space.
struct HeaderHour {
  char hh[2];
  char am_pm;
};
HeaderHour HeaderHourOf(int hour);

// The worksheet as text, as the print file holds it: each record preceded
// by its advance less one empty lines and ended by "\n". Returns the
// number of bytes written to `out`, at most kWorksheetTextMaxSize.
inline constexpr std::size_t kWorksheetTextMaxSize =
    kWorksheetRecordCount * (kWorksheetRecordSize + kWorksheetMaxAdvanceLines);
std::size_t WorksheetText(const Worksheet& sheet, char (&out)[kWorksheetTextMaxSize]);

}  // namespace zk

#endif  // ZK_MANAGER_WORKSHEET_H_
