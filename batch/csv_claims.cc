#include "batch/csv_claims.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/check.h"
#include "base/printable.h"
#include "base/trim.h"
#include "batch/field_text.h"
#include "batch/machine_output.h"
#include "batch/reject_reason.h"
#include "pricing/decimal_text.h"
#include "pricing/digits.h"

namespace zk::batch {

namespace {

// A cell's characters without its quotes: in the line itself, or for a
// quoted cell in `unquoted` as far as any field could hold them.
constexpr std::size_t kCellKept = 32;
struct Cell {
  const char* text = nullptr;
  std::size_t kept = 0;    // characters at text
  std::size_t length = 0;  // characters of the cell (more than kept: a quoted cell too long for any field)
  char unquoted[kCellKept];
};

// Reads the cell that starts at `at`, RFC 4180: quoted ("..." with ""
// for a quote) or not (no quote at all), ended by a comma or the line's
// end. Leaves `at` after the comma and says whether a cell follows.
[[gnu::always_inline]] inline CellFault ReadCell(const char* line, std::size_t length, std::size_t& at, Cell& cell,
                                                 bool& more) {
  if (at < length && line[at] == '"') {
    ++at;
    cell.text = cell.unquoted;
    for (;;) {
      if (at == length) return CellFault::kOpenQuote;
      const char c = line[at++];
      if (c == '"') {
        if (at == length || line[at] != '"') break;
        ++at;  // a doubled quote is one
      }
      if (cell.kept < kCellKept) cell.unquoted[cell.kept++] = c;
      ++cell.length;
    }
    if (at < length && line[at] != ',') return CellFault::kAfterQuote;
  } else {
    std::size_t end = at;
    while (end < length && line[end] != ',' && line[end] != '"') ++end;
    if (end < length && line[end] == '"') return CellFault::kStrayQuote;
    cell.text = line + at;
    cell.kept = cell.length = end - at;
    at = end;
  }
  more = at < length;
  if (more) ++at;
  return CellFault::kNone;
}

LineVerdict CellVerdict(CellFault fault, std::uint32_t cell, const FieldInfo* field, std::uint64_t count = 0,
                        std::uint64_t limit = 0) {
  LineVerdict v;
  v.fault = LineFault::kBadCell;
  v.cell_fault = fault;
  v.cell = cell;
  v.field = field;
  v.count = count;
  v.limit = limit;
  return v;
}

// Reads text as a decimal number -- digits, a point and digits, either
// side of the point may be empty but not both -- into the digits of
// number field `f` (f.width of them at `digits`). Returns false when the
// text is no decimal number; `fault` says when it is one that does not fit.
[[gnu::always_inline]] inline bool DecimalDigits(const char* text, std::size_t n, const FieldInfo& f, char* digits,
                                                 CellFault& fault, std::uint64_t& count, std::uint64_t& limit) {
  DecimalParts number;
  if (!SplitDecimal(std::string_view(text, n), number)) return false;
  const std::size_t int_digits = number.significant.size();
  const std::size_t decimals = number.fraction.size();
  const std::size_t int_room = f.width - f.decimals;
  fault = CellFault::kNone;
  if (int_digits > int_room) {
    fault = CellFault::kTooManyDigits;
    count = int_digits;
    limit = int_room;
  } else if (decimals > f.decimals) {
    fault = CellFault::kTooManyDecimals;
    count = decimals;
    limit = f.decimals;
  } else {
    PutDecimalDigits(number, f, digits);
  }
  return true;
}

// Puts n characters and spaces after them into a field of `width`.
void PutPadded(char* dst, std::size_t width, const char* text, std::size_t n) {
  for (std::size_t i = 0; i < width; ++i) dst[i] = i < n ? text[i] : ' ';
}

// A number field's cell of n > 0 characters that is no decimal number,
// into the field at dst: exactly the field's width of characters as they
// stand (how the output writes characters that are not a number, " 170     "
// too); else a decimal number between spaces as its digits, and spaces
// alone as spaces, like an empty cell. Anything else is refused. (Out of
// line: the cells of claims are numbers.)
[[gnu::noinline, gnu::cold]] LineVerdict PutOtherNumberCell(const FieldInfo& f, const char* text, std::size_t n,
                                                             std::uint32_t cell_no, char* dst) {
  if (n == f.width) {
    PutPadded(dst, f.width, text, n);
    return {};
  }
  const std::string_view number = TrimBlanks(std::string_view(text, n));
  if (number.empty()) {
    PutPadded(dst, f.width, nullptr, 0);
    return {};
  }
  CellFault fault = CellFault::kNone;
  std::uint64_t count = 0, limit = 0;
  if (number.size() < n && DecimalDigits(number.data(), number.size(), f, dst, fault, count, limit))
    return fault == CellFault::kNone ? LineVerdict{} : CellVerdict(fault, cell_no, &f, count, limit);
  return CellVerdict(CellFault::kNotANumber, cell_no, &f);
}

// Puts a number field's cell, of n > 0 characters, into the field at dst:
// an apostrophe and then exactly the field's characters as those
// characters (how the output writes characters that spell a number but
// are not its digits); a decimal number as its digits, however wide the
// cell; anything else as PutOtherNumberCell says.
inline LineVerdict PutNumberCell(const FieldInfo& f, const char* text, std::size_t n, std::uint32_t cell_no,
                                 char* dst) {
  if (n == f.width + std::size_t{1} && text[0] == kCsvAsItStands) {
    PutPadded(dst, f.width, text + 1, f.width);
    return {};
  }
  CellFault fault = CellFault::kNone;
  std::uint64_t count = 0, limit = 0;
  if (DecimalDigits(text, n, f, dst, fault, count, limit))
    return fault == CellFault::kNone ? LineVerdict{} : CellVerdict(fault, cell_no, &f, count, limit);
  return PutOtherNumberCell(f, text, n, cell_no, dst);
}

// A date in the form CCYY-MM-DD, which no date field's characters can be
// written as (it is wider than the field).
constexpr std::size_t kIsoDateLength = 10;
bool IsIsoDate(const char* text, std::size_t n) {
  if (n != kIsoDateLength || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!IsDigit(text[i])) return false;
  return true;
}

// Puts the cell into claim field `f` of the record at `record`: a number
// field's as PutNumberCell says, a date in the form CCYY-MM-DD as its
// CCYYMMDD, anything else as it stands.
LineVerdict PutCell(const FieldInfo& f, const Cell& cell, std::uint32_t cell_no, char* record) {
  char* dst = FieldChars(record, f);
  if (cell.length == 0) return PutPadded(dst, f.width, nullptr, 0), LineVerdict{};
  if (cell.length > cell.kept) return CellVerdict(CellFault::kTooLong, cell_no, &f, cell.length, f.width);
  const char* text = cell.text;
  const std::size_t n = cell.length;
  if (f.kind == FieldKind::kNumber) return PutNumberCell(f, text, n, cell_no, dst);
  if (f.kind == FieldKind::kDate && IsIsoDate(text, n)) {
    static_assert(kIsoDateLength == 8 + 2);
    std::memcpy(dst, text, 4);
    std::memcpy(dst + 4, text + 5, 2);
    std::memcpy(dst + 6, text + 8, 2);
    return {};
  }
  if (n > f.width) return CellVerdict(CellFault::kTooLong, cell_no, &f, n, f.width);
  PutPadded(dst, f.width, text, n);
  return {};
}

// The names of the batch CSV output's columns, in order.
std::vector<std::string> OutputColumns() {
  std::vector<std::string> names;
  const std::string header = CsvHeader();
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find_first_of(",\n", at);
    if (end == std::string::npos) end = header.size();
    names.push_back(header.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// A name as it can be shown: bytes outside printable ASCII as '?', cut.
std::string Shown(std::string_view name) {
  constexpr std::size_t kMaxShown = 40;
  std::string s(name.substr(0, kMaxShown));
  CopyPrintable(s.data(), s.size(), s.data());
  return name.size() > kMaxShown ? s + "..." : s;
}

}  // namespace

std::string ClaimColumnList() {
  std::string list;
  for (const FieldInfo* f : kFieldsWhere<FieldRecord::kBill, IsNamedField>) {
    if (!list.empty()) list += ", ";
    list += f->column;
  }
  return list;
}

Status CsvClaimColumns::Parse(std::string_view header) {
  fields_.clear();
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (header.substr(0, kByteOrderMark.size()) == kByteOrderMark) header.remove_prefix(kByteOrderMark.size());
  if (header.size() > kMaxCsvHeader)
    return Status::Error("the CSV header line is longer than " + std::to_string(kMaxCsvHeader) + " characters");
  const std::vector<std::string> known = OutputColumns();
  std::vector<std::string> seen;
  std::size_t at = 0;
  for (bool more = true; more;) {
    Cell cell;
    const CellFault fault = ReadCell(header.data(), header.size(), at, cell, more);
    if (fault != CellFault::kNone) {
      const LineVerdict v = CellVerdict(fault, static_cast<std::uint32_t>(seen.size() + 1), nullptr);
      char reason[kMaxRejectReason];
      return Status::Error("the CSV header line is not CSV: " + std::string(reason, RejectReasonText(v, 0, reason)));
    }
    // No column's name is longer than a quoted cell keeps.
    const std::string name = std::string(cell.text, cell.kept) + (cell.length > cell.kept ? "..." : "");
    bool is_known = false;
    for (const std::string& k : known) is_known = is_known || k == name;
    if (!is_known)
      return Status::Error("unknown column '" + Shown(name) + "' in the CSV header; the claim columns are " +
                           ClaimColumnList());
    for (const std::string& s : seen)
      if (s == name) return Status::Error("column '" + name + "' is named twice in the CSV header");
    seen.push_back(name);
    fields_.push_back(FieldByColumn(name));
  }
  return Status::Ok();
}

LineVerdict ClaimFromCsvLine(const CsvClaimColumns& columns, const char* line, std::uint64_t line_length,
                             BillRecord& bill) {
  if (line_length > kMaxCsvLine) return CellVerdict(CellFault::kLineTooLong, 0, nullptr, line_length);
  const auto length = static_cast<std::size_t>(line_length);
  // One pass without branches; the first bad byte is looked for only on a
  // bad line.
  unsigned bad = 0;
  for (std::size_t i = 0; i < length; ++i) bad |= static_cast<unsigned>(!IsRecordByte(static_cast<unsigned char>(line[i])));
  if (bad != 0) {
    for (std::size_t i = 0;; ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      if (!IsRecordByte(c)) {
        LineVerdict v;
        v.fault = LineFault::kBadByte;
        v.bad_offset = static_cast<std::uint32_t>(i);
        v.bad_byte = c;
        return v;
      }
    }
  }
  InitFreshBill(bill);
  char* record = reinterpret_cast<char*>(&bill);
  std::size_t at = 0;
  std::uint32_t cell_no = 0;
  for (bool more = true; more;) {
    ++cell_no;
    const FieldInfo* f = cell_no <= columns.size() ? columns.field(cell_no - 1) : nullptr;
    Cell cell;
    const CellFault fault = ReadCell(line, length, at, cell, more);
    if (fault != CellFault::kNone) return CellVerdict(fault, cell_no, f);
    if (f != nullptr && f->record == FieldRecord::kBill) {
      const LineVerdict v = PutCell(*f, cell, cell_no, record);
      if (v.fault != LineFault::kNone) return v;
    }
  }
  if (cell_no != columns.size()) return CellVerdict(CellFault::kCellCount, 0, nullptr, cell_no, columns.size());
  return {};
}

bool IsEmptyCsvRow(const char* line, std::uint64_t length) {
  if (length > kMaxCsvLine) return false;
  const auto n = static_cast<std::size_t>(length);
  for (std::size_t at = 0;;) {  // at the start of a cell
    if (at + 1 < n && line[at] == '"' && line[at + 1] == '"') at += 2;  // ""
    if (at == n) return true;
    if (line[at] != ',') return false;
    ++at;
  }
}

Status ClaimFromCsv(const CsvClaimColumns& columns, std::string_view line, BillRecord& bill) {
  const LineVerdict v = ClaimFromCsvLine(columns, line.data(), line.size(), bill);
  if (v.fault == LineFault::kNone) return Status::Ok();
  char reason[kMaxRejectReason];
  return Status::Error(std::string(reason, RejectReasonText(v, line.size(), reason)));
}

Status ClaimFieldFromCell(const FieldInfo& f, std::string_view text, BillRecord& bill) {
  ZK_CHECK(f.record == FieldRecord::kBill);
  LineVerdict v;
  for (std::size_t i = 0; i < text.size() && v.fault == LineFault::kNone; ++i) {
    if (!IsRecordByte(static_cast<unsigned char>(text[i]))) {
      v.fault = LineFault::kBadByte;
      v.bad_offset = static_cast<std::uint32_t>(i);
      v.bad_byte = static_cast<unsigned char>(text[i]);
    }
  }
  if (v.fault == LineFault::kNone) {
    Cell cell;
    cell.text = text.data();
    cell.kept = cell.length = text.size();
    v = PutCell(f, cell, 1, reinterpret_cast<char*>(&bill));
  }
  if (v.fault == LineFault::kNone) return Status::Ok();
  char reason[kMaxRejectReason];
  const std::size_t n = RejectReasonText(v, text.size(), reason);
  if (v.fault == LineFault::kBadByte) return Status::Error(std::string(f.column) + ": " + std::string(reason, n));
  return Status::Error(std::string(reason, n));
}

Status ReadCsvHeaderLine(int fd, std::string& header) {
  header.clear();
  for (;;) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(std::string("cannot read the CSV header line: ") + std::strerror(errno));
    if (n == 0) {
      if (header.empty()) return Status::Error("the input has no CSV header line");
      break;
    }
    if (c == '\n') break;
    if (header.size() == kMaxCsvHeader + 3) {  // room for a byte-order mark
      return Status::Error("the CSV header line is longer than " + std::to_string(kMaxCsvHeader) + " characters");
    }
    header.push_back(c);
  }
  if (!header.empty() && header.back() == '\r') header.pop_back();
  return Status::Ok();
}

}  // namespace zk::batch
