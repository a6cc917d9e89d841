/*
 * Builds the reason for a rejected line as plain characters in the caller's buffer, without
 * allocating. RejectReasonText picks the wording by the line's fault and hands bad cells to
 * CellReasonText. Both append piece by piece, carrying the offset of the next free byte, which at
 * the end is the length returned. No terminating NUL is written and no piece is checked against
 * the space left, so the static_asserts hold worst-case wordings against kMaxRejectReason at build
 * time.
 */
#include "batch/reject_reason.h"

#include <cstring>
#include <string_view>

#include "batch/field_text.h"
#include "base/check.h"

namespace zk::batch {

namespace {

// Returns the offset just past the copied text, so that calls chain; the caller must leave room
// for s.
std::size_t Put(char* out, std::size_t at, std::string_view s) {
  std::memcpy(out + at, s.data(), s.size());
  return at + s.size();
}

// The words for a CSV line whose cells make no claim, without a comma so
// that they need no quotes in CSV. Counts are at most kMaxCsvLine (4
// digits) but a line's length; column names at most kMaxColumnName
// characters.
std::size_t CellReasonText(const LineVerdict& v, char* out) {
  std::size_t at = 0;
  // "<count> <things> (the <whole> has <limit>)"
  auto against = [&](std::string_view one, std::string_view many, std::string_view whole) {
    at += CountText(v.count, out + at);
    at = Put(out, at, v.count == 1 ? one : many);
    at = Put(out, at, " (the ");
    at = Put(out, at, whole);
    at = Put(out, at, " has ");
    at += CountText(v.limit, out + at);
    return Put(out, at, ")");
  };
  // These two faults concern the whole line, so they return before a cell is named.
  switch (v.cell_fault) {
    case CellFault::kLineTooLong:
      at += CountText(v.count, out + at);
      return Put(out, at, " characters, longer than a claim line can be");
    case CellFault::kCellCount:
      return against(" cell", " cells", "header");
    default:
      break;
  }
  // Without a matching field there is no column name to show, so the cell's number stands in.
  if (v.field != nullptr) {
    at = Put(out, at, v.field->column);
  } else {
    at = Put(out, at, "cell ");
    at += CountText(v.cell, out + at);
  }
  at = Put(out, at, ": ");
  switch (v.cell_fault) {
    case CellFault::kTooLong:
      // A date has two accepted forms, of 8 and 10 characters, so both are spelled out instead of
      // a single limit.
      if (v.field != nullptr && v.field->kind == FieldKind::kDate) {
        at += CountText(v.count, out + at);
        return Put(out, at, v.count == 1 ? " character (a date is CCYYMMDD or CCYY-MM-DD)"
                                         : " characters (a date is CCYYMMDD or CCYY-MM-DD)");
      }
      return against(" character", " characters", "field");
    case CellFault::kTooManyDigits:
      return against(" integer digit", " integer digits", "field");
    case CellFault::kTooManyDecimals:
      return against(" decimal", " decimals", "field");
    case CellFault::kStrayQuote:
      return Put(out, at, "a quote in a cell that is not quoted");
    case CellFault::kAfterQuote:
      return Put(out, at, "characters after the closing quote");
    case CellFault::kOpenQuote:
      return Put(out, at, "the line ends inside a quoted cell");
    case CellFault::kNotANumber:
      return Put(out, at, "not a number (digits with or without a point)");
    default:
      return Put(out, at, "not a claim field");
  }
}

// The longest CSV reasons fit.
constexpr std::size_t kMaxColumnName = 23;  // "bill_special_wage_index"
// sizeof counts the literal's NUL, hence the - 1. A new or longer wording above needs its own
// check here.
static_assert(kMaxColumnName + sizeof(": 4096 integer digits (the field has 9999)") - 1 <= kMaxRejectReason);
// This one fits exactly: 23 + 47 = 70, so neither the words nor the longest column name can grow
// without raising kMaxRejectReason.
static_assert(kMaxColumnName + sizeof(": not a number (digits with or without a point)") - 1 <= kMaxRejectReason);
static_assert(sizeof("4096 cells (the header has 4096)") - 1 <= kMaxRejectReason);
static_assert(sizeof("18446744073709551615 characters, longer than a claim line can be") - 1 <= kMaxRejectReason);
// Walks the field catalogue at compile time, so a column name longer than the bound assumed above
// stops the build.
constexpr bool ColumnNamesFit() {
  for (FieldRecord record : kFieldRecords)
    for (const FieldInfo& f : FieldsOf(record))
      if (f.column.size() > kMaxColumnName) return false;
  return true;
}
static_assert(ColumnNamesFit());
// A date's column is shorter: "bill_birth_date".
constexpr std::size_t kMaxDateColumnName = 15;
// The date wording takes 52 characters: 15 + 52 = 67 fits, while the general bound of 23 would
// give 75. Hence the separate bound for date columns.
static_assert(kMaxDateColumnName + sizeof(": 4096 characters (a date is CCYYMMDD or CCYY-MM-DD)") - 1 <=
              kMaxRejectReason);
constexpr bool DateColumnNamesFit() {
  for (const FieldInfo& f : FieldsOf(FieldRecord::kBill))
    if (f.kind == FieldKind::kDate && f.column.size() > kMaxDateColumnName) return false;
  return true;
}
static_assert(DateColumnNamesFit());

}  // namespace

// Faults other than kBadCell and kWrongLength fall through to the bad-byte wording, so a new
// LineFault needs its own branch. length is used only for kWrongLength.
std::size_t RejectReasonText(const LineVerdict& verdict, std::uint64_t length, char* out) {
  ZK_CHECK(verdict.fault != LineFault::kNone);
  std::size_t at = 0;
  if (verdict.fault == LineFault::kBadCell) return CellReasonText(verdict, out);
  if (verdict.fault == LineFault::kWrongLength) {
    at = Put(out, at, "wrong length: ");
    at += CountText(length, out + at);
    at = Put(out, at, length == 1 ? " character" : " characters");
    at = Put(out, at, ", a claim record has 123");
    return at;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  at = Put(out, at, "byte 0x");
  // High half first: 0x09 gives '0', then '9'.
  out[at++] = kHex[verdict.bad_byte >> 4];
  out[at++] = kHex[verdict.bad_byte & 15];
  at = Put(out, at, " at position ");
  // The offset counts from 0 and the shown position from 1: offset 16 reads as position 17.
  at += CountText(verdict.bad_offset + 1u, out + at);
  at = Put(out, at, " cannot be in a claim record");
  return at;
}

// Here the count is bounded by kMaxCountText, as the line's length has no smaller limit.
static_assert(sizeof("wrong length: ") - 1 + kMaxCountText + sizeof(" characters") - 1 +
                  sizeof(", a claim record has 123") - 1 <=
              kMaxRejectReason);

}  // namespace zk::batch
