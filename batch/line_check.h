// What a line of a claim file must be to be priced as a claim record.
//
// A claim record is exactly ZK_BILL_RECORD_SIZE (123) characters, each a
// printable ASCII character, 0x20 (space) to 0x7E ('~'). Any other line is
// rejected, never priced: one of another length (the empty line included),
// or one holding a byte a record cannot hold -- a control byte (NUL, TAB,
// a CR that is not the line's last byte, ...), DEL, or any byte above 0x7E
// (so no UTF-8 sequences either, which would shift every later field).
//
// Line ends are the splitter's business (line_splitter.h): the text checked
// here is the line without its LF and without one CR just before the LF.
#ifndef ZK_BATCH_LINE_CHECK_H_
#define ZK_BATCH_LINE_CHECK_H_

#include <cstddef>
#include <cstdint>

#include "base/printable.h"
#include "pricing/field_catalogue.h"
#include "zkpps.h"

namespace zk::batch {

// What the lines of the input are: claim records, or claims as CSV with
// named columns (csv_claims.h).
enum class InputFormat : std::uint8_t { kRecords, kCsv };

enum class LineFault : std::uint8_t {
  kNone,         // a claim record
  kWrongLength,  // not 123 characters
  kBadByte,      // a byte that is not printable ASCII
  kBadCell,      // CSV: a line whose cells do not make a claim (CellFault)
};

// Why a CSV line makes no claim.
enum class CellFault : std::uint8_t {
  kNone,
  kLineTooLong,     // count: characters of the line
  kCellCount,       // count: cells of the line; limit: cells of the header
  kTooLong,         // count: characters of the cell; limit: of the field
  kTooManyDigits,   // a number: count: integer digits; limit: of the field
  kTooManyDecimals, // a number: count: decimals; limit: of the field
  kStrayQuote,      // a quote inside a cell that is not quoted
  kAfterQuote,      // characters after the closing quote of a cell
  kOpenQuote,       // the line ends inside a quoted cell
  kNotANumber,      // a number field's cell that is no decimal number
};

struct LineVerdict {
  LineFault fault = LineFault::kNone;
  std::uint32_t bad_offset = 0;  // kBadByte: 0-based offset of the first bad byte
  unsigned char bad_byte = 0;    // kBadByte: its value
  // kBadCell:
  CellFault cell_fault = CellFault::kNone;
  std::uint32_t cell = 0;            // the cell at fault, from 1 (0: the line)
  const FieldInfo* field = nullptr;  // the record field of its column, if it has one
  std::uint64_t count = 0;
  std::uint64_t limit = 0;
};

inline constexpr bool IsRecordByte(unsigned char c) { return IsPrintableAscii(c); }

// Judges one line of `length` characters whose first characters are at
// `text`. REQUIRES: when length == ZK_BILL_RECORD_SIZE, text holds all of
// them.
LineVerdict CheckLine(const char* text, std::uint64_t length);

// The same for a line whose every byte is known to be a record byte.
inline LineVerdict CheckLength(std::uint64_t length) {
  LineVerdict verdict;
  if (length != ZK_BILL_RECORD_SIZE) verdict.fault = LineFault::kWrongLength;
  return verdict;
}

}  // namespace zk::batch

#endif  // ZK_BATCH_LINE_CHECK_H_
