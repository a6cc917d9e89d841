// Claims as CSV over arbitrary text: the first line is the header, every
// later line a claim line (batch/csv_claims.h).
//
// Checked:
//  - a header is usable or says why not, and then no line is read;
//  - a line makes a claim of printable ASCII only, or a reason that fits
//    the reason's room;
//  - every claim read writes out (the batch's CSV output) and reads back
//    under the output's own header to the same record: reading is the
//    inverse of writing for every record that reading makes;
//  - a number field's digits, as a cell of their own, read as the number
//    they spell, whatever the cell's width: the same as with a point after
//    them or a zero before them or a space either side, the same record or
//    the same reason;
//  - a date field's eight digits read as the same date written CCYY-MM-DD;
//  - no line the output writes is an empty row, which the batch skips.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "batch/csv_claims.h"
#include "batch/machine_output.h"
#include "batch/reject_reason.h"
#include "pricing/records.h"

namespace {

using namespace zk;
using namespace zk::batch;

[[noreturn]] void Broken(const char* rule, std::string_view line) {
  std::fprintf(stderr, "CSV claim rule broken: %s\n  line: \"%.*s\"\n", rule, static_cast<int>(line.size()),
               line.data());
  std::abort();
}

const CsvClaimColumns& OutputColumns() {
  static const CsvClaimColumns columns = [] {
    CsvClaimColumns c;
    std::string header = CsvHeader();
    header.pop_back();
    if (!c.Parse(header).ok()) Broken("the output's header reads", header);
    return c;
  }();
  return columns;
}

// The column of claim field `f` alone.
const CsvClaimColumns& ColumnOf(const FieldInfo& f) {
  static CsvClaimColumns columns[kFieldsWhere<FieldRecord::kBill, IsNamedField>.size()];
  std::size_t i = 0;
  while (kFieldsWhere<FieldRecord::kBill, IsNamedField>[i] != &f) ++i;
  if (columns[i].size() == 0 && !columns[i].Parse(f.column).ok()) Broken("a claim column reads", f.column);
  return columns[i];
}

// The record of a one-cell line, or its reason after a '!'.
std::string CellRead(const FieldInfo& f, const std::string& cell) {
  BillRecord bill;
  const LineVerdict v = ClaimFromCsvLine(ColumnOf(f), cell.data(), cell.size(), bill);
  if (v.fault == LineFault::kNone) return std::string(reinterpret_cast<const char*>(&bill), sizeof bill);
  char reason[kMaxRejectReason];
  std::string refused = "!";
  return refused.append(reason, RejectReasonText(v, cell.size(), reason));
}

void CheckDigitCells(const BillRecord& bill, std::string_view line) {
  const char* record = reinterpret_cast<const char*>(&bill);
  for (const FieldInfo* f : kFieldsWhere<FieldRecord::kBill, IsNamedField>) {
    if (f->kind != FieldKind::kNumber) continue;
    const std::string digits(record + f->offset, f->width);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string with_point = digits, with_zero = "0";
    with_point.push_back('.');
    with_zero.append(digits);
    const std::string read = CellRead(*f, digits);
    if (CellRead(*f, with_point) != read || CellRead(*f, with_zero) != read)
      Broken("digits as wide as their field read as the number they spell", line);
    if (CellRead(*f, " " + digits) != read || CellRead(*f, digits + " ") != read)
      Broken("spaces around a number do not count", line);
  }
  for (const FieldInfo* f : kFieldsWhere<FieldRecord::kBill, IsNamedField>) {
    if (f->kind != FieldKind::kDate) continue;
    const std::string date(record + f->offset, f->width);
    if (date.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string iso = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
    if (CellRead(*f, iso) != CellRead(*f, date)) Broken("a date CCYY-MM-DD reads as its CCYYMMDD", line);
  }
}

void CheckLine(const CsvClaimColumns& columns, std::string_view line) {
  BillRecord bill;
  const LineVerdict verdict = ClaimFromCsvLine(columns, line.data(), line.size(), bill);
  if (verdict.fault != LineFault::kNone) {
    char reason[kMaxRejectReason];
    const std::size_t n = RejectReasonText(verdict, line.size(), reason);
    if (n == 0 || n > kMaxRejectReason) Broken("a rejected line has a reason", line);
    return;
  }
  const char* bytes = reinterpret_cast<const char*>(&bill);
  for (std::size_t i = 0; i < sizeof bill; ++i)
    if (!IsRecordByte(static_cast<unsigned char>(bytes[i]))) Broken("a claim is printable ASCII", line);

  PpsRecord pps;
  InitPps(pps);
  const MachineFormatter csv(MachineFormat::kCsv);
  OutBuffer out(csv.MaxLineBytes());
  csv.AppendClaim(1, bill, pps, out);
  std::string written(out.view());
  written.pop_back();
  if (IsEmptyCsvRow(written.data(), written.size())) Broken("no claim written is an empty row", written);
  BillRecord again;
  if (ClaimFromCsvLine(OutputColumns(), written.data(), written.size(), again).fault != LineFault::kNone)
    Broken("a claim written reads back", written);
  if (std::memcmp(&again, &bill, sizeof bill) != 0) Broken("a claim written reads back to itself", written);
  CheckDigitCells(bill, line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lf = text.find('\n');
  std::string_view header = text.substr(0, lf);
  if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
  CsvClaimColumns columns;
  if (const Status status = columns.Parse(header); !status.ok()) {
    if (status.reason().empty()) Broken("an unusable header says why", header);
    return 0;
  }
  while (lf != std::string_view::npos) {
    const std::size_t at = lf + 1;
    lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    CheckLine(columns, line);
  }
  return 0;
}
