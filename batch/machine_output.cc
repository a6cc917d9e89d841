#include "batch/machine_output.h"

#include <cstring>

#include "batch/field_text.h"
#include "batch/line_splitter.h"
#include "batch/reject_reason.h"
#include "batch/tally.h"
#include "pricing/digits.h"
#include "pricing/field_catalogue.h"
#include "pricing/return_codes.h"

namespace zk::batch {

namespace {

// Every field but the spares, in record order: the claim's, then the
// result's, with the return code's name after the return code.
constexpr auto& kBillColumns = kFieldsWhere<FieldRecord::kBill, IsNamedField>;
constexpr auto& kPpsColumns = kFieldsWhere<FieldRecord::kPps, IsNamedField>;
static_assert(kPpsColumns[0]->name == "PPS-RTC", "the return code's name follows the first result column");

constexpr std::string_view kLeadNames[] = {"line", "status", "reason"};
constexpr std::string_view kRtcNameName = "pps_rtc_name";
constexpr std::size_t kMaxRtcName = 18;

// A field quoted with every quote doubled, and its comma.
constexpr std::size_t QuotedMax(std::size_t width) { return 2 * width + 3; }

constexpr std::size_t CsvMaxLine() {
  std::size_t n = kMaxCountText + 1 + sizeof("rejected") + QuotedMax(kMaxRejectReason);
  for (const FieldInfo* f : kBillColumns) n += QuotedMax(f->width);
  for (const FieldInfo* f : kPpsColumns) n += QuotedMax(f->width);
  n += QuotedMax(kMaxRtcName);
  return n + 1;
}

// Whether text must be quoted: it holds a comma, a quote or a line end,
// or starts or ends with a space (which some readers would drop).
bool NeedsQuotes(const char* p, std::size_t n) {
  if (n == 0) return false;
  if (p[0] == ' ' || p[n - 1] == ' ') return true;
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] == ',' || p[i] == '"' || p[i] == '\n' || p[i] == '\r') return true;
  return false;
}

void PutText(const char* p, std::size_t n, OutBuffer& out) {
  if (!NeedsQuotes(p, n)) return out.Append(p, n);
  out.Push('"');
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '"') out.Push('"');
    out.Push(p[i]);
  }
  out.Push('"');
}

void PutField(const FieldInfo& f, const char* record, OutBuffer& out) {
  out.Push(',');
  const char* p = FieldChars(record, f);
  if (f.kind == FieldKind::kNumber) {
    char text[kMaxDecimalText];
    if (const std::size_t n = DecimalText(p, f.width, f.decimals, text)) return out.Append(text, n);
    bool spaces = true;
    for (std::size_t i = 0; i < f.width; ++i) spaces = spaces && p[i] == ' ';
    if (spaces) return;
  }
  PutText(p, f.width, out);
}

std::string_view CodeName(const char* code2) {
  const ReturnCodeInfo* info = FindReturnCode(code2);
  return info ? info->name : std::string_view();
}

}  // namespace

std::string CsvHeader() {
  std::string h;
  for (std::string_view name : kLeadNames) h.append(name).push_back(',');
  h.pop_back();
  for (const FieldInfo* f : kBillColumns) h.append(",").append(f->column);
  for (const FieldInfo* f : kPpsColumns) {
    h.append(",").append(f->column);
    if (f == kPpsColumns[0]) h.append(",").append(kRtcNameName);
  }
  h.push_back('\n');
  return h;
}

std::size_t MachineFormatter::MaxLineBytes() const {
  return format_ == MachineFormat::kRecords ? kRecordsLineLen + 1 : CsvMaxLine();
}

void MachineFormatter::AppendClaim(std::uint64_t line_no, const BillRecord& bill,
                                   const PpsRecord& pps, OutBuffer& out) const {
  if (format_ == MachineFormat::kRecords) {
    char* line = out.Extend(kRecordsLineLen + 1);
    std::memcpy(line, &bill, sizeof bill);
    std::memcpy(line + sizeof bill, &pps, sizeof pps);
    line[kRecordsLineLen] = '\n';
    return;
  }
  char number[kMaxCountText];
  out.Append(number, CountText(line_no, number));
  out.Append(",priced,");
  const char* b = reinterpret_cast<const char*>(&bill);
  const char* r = reinterpret_cast<const char*>(&pps);
  for (const FieldInfo* f : kBillColumns) PutField(*f, b, out);
  for (const FieldInfo* f : kPpsColumns) {
    PutField(*f, r, out);
    if (f == kPpsColumns[0]) {
      out.Push(',');
      out.Append(CodeName(pps.rtc));
    }
  }
  out.Push('\n');
}

void MachineFormatter::AppendRejected(std::uint64_t line_no, const char* text, std::size_t stored,
                                      std::uint64_t length, const LineVerdict& verdict,
                                      OutBuffer& out) const {
  char reason[kMaxRejectReason];
  const std::size_t reason_len = RejectReasonText(verdict, length, reason);
  char number[kMaxCountText];
  const std::size_t number_len = CountText(line_no, number);
  if (format_ == MachineFormat::kRecords) {
    char* line = out.Extend(kRecordsLineLen + 1);
    std::memset(line, ' ', kRecordsLineLen);
    const std::size_t echo = stored < ZK_BILL_RECORD_SIZE ? stored : ZK_BILL_RECORD_SIZE;
    CopyPrintable(text, echo, line);
    char* result = line + ZK_BILL_RECORD_SIZE;
    std::memcpy(result, kRejectedMark, 2);
    std::size_t at = 2;
    auto put = [&](const char* p, std::size_t n) {
      std::memcpy(result + at, p, n);
      at += n;
    };
    put(" LINE ", 6);
    put(number, number_len);
    put(" REJECTED: ", 11);
    put(reason, reason_len);
    static_assert(2 + 6 + kMaxLineDigits + 11 + kMaxRejectReason <= ZK_PPS_RECORD_SIZE);
    line[kRecordsLineLen] = '\n';
    return;
  }
  out.Append(number, number_len);
  out.Append(",rejected,");
  PutText(reason, reason_len, out);
  constexpr std::size_t kEmptyFields = kBillColumns.size() + kPpsColumns.size() + 1;
  char* commas = out.Extend(kEmptyFields);
  std::memset(commas, ',', kEmptyFields);
  out.Push('\n');
}

}  // namespace zk::batch
