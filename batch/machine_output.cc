#include "batch/machine_output.h"

#include <cstring>

#include "batch/field_text.h"
#include "batch/line_splitter.h"
#include "batch/reject_reason.h"
#include "batch/tally.h"
#include "pricing/digits.h"
#include "pricing/return_codes.h"

namespace zk::batch {

namespace {

enum class Kind { kText, kNumber };
enum class Rec { kBill, kPps };

struct CsvField {
  std::string_view name;
  Rec rec;
  std::size_t offset;
  std::size_t width;
  Kind kind;
  std::size_t decimals;
};

#define ZK_TEXT(rec, prefix, FIELD, name) \
  {name, Rec::rec, ZK_##prefix##_##FIELD##_OFF, ZK_##prefix##_##FIELD##_LEN, Kind::kText, 0}
#define ZK_NUM(rec, prefix, FIELD, name, dec) \
  {name, Rec::rec, ZK_##prefix##_##FIELD##_OFF, ZK_##prefix##_##FIELD##_LEN, Kind::kNumber, dec}

// Every field but the spares, in record order; the return code's name
// follows the return code.
constexpr CsvField kBillFields[] = {
    ZK_TEXT(kBill, BILL, COND_CODE, "bill_cond_code"),
    ZK_TEXT(kBill, BILL, REV_CODE, "bill_rev_code"),
    ZK_NUM(kBill, BILL, HEIGHT, "bill_height", 2),
    ZK_NUM(kBill, BILL, WEIGHT, "bill_weight", 2),
    ZK_TEXT(kBill, BILL, THRU_DATE, "bill_thru_date"),
    ZK_TEXT(kBill, BILL, BIRTH_DATE, "bill_birth_date"),
    ZK_NUM(kBill, BILL, DETAIL_DRUG_FACTOR, "bill_detail_drug_factor", 4),
    ZK_NUM(kBill, BILL, DETAIL_MSA_AMOUNT, "bill_detail_msa_amount", 2),
    ZK_NUM(kBill, BILL, DETAIL_CBSA_AMOUNT, "bill_detail_cbsa_amount", 2),
    ZK_TEXT(kBill, BILL, MSA_CODE, "bill_msa_code"),
    ZK_TEXT(kBill, BILL, CBSA_CODE, "bill_cbsa_code"),
    ZK_TEXT(kBill, BILL, SPECIAL_PMT_IND, "bill_special_pmt_ind"),
    ZK_TEXT(kBill, BILL, PROVIDER_TYPE, "bill_provider_type"),
    ZK_NUM(kBill, BILL, SPECIAL_WAGE_INDEX, "bill_special_wage_index", 4),
    ZK_NUM(kBill, BILL, FACILITY_RATE, "bill_facility_rate", 2),
    ZK_NUM(kBill, BILL, DETAIL_BASE_RATE, "bill_detail_base_rate", 2),
    ZK_TEXT(kBill, BILL, DETAIL_HEMO_CAPD, "bill_detail_hemo_capd"),
    ZK_NUM(kBill, BILL, DETAIL_AGE, "bill_detail_age", 0),
    ZK_TEXT(kBill, BILL, DETAIL_FLAG, "bill_detail_flag"),
};
constexpr CsvField kRtcField = ZK_TEXT(kPps, PPS, RTC, "pps_rtc");
constexpr CsvField kPpsFields[] = {
    ZK_TEXT(kPps, PPS, MSA_CODE, "pps_msa_code"),
    ZK_TEXT(kPps, PPS, CBSA_CODE, "pps_cbsa_code"),
    ZK_NUM(kPps, PPS, WAGE_ADJ_RATE, "pps_wage_adj_rate", 2),
    ZK_NUM(kPps, PPS, COMPOSITE_RATE, "pps_composite_rate", 2),
    ZK_TEXT(kPps, PPS, CALC_VERSION, "pps_calc_version"),
    ZK_TEXT(kPps, PPS, COND_CODE, "pps_cond_code"),
    ZK_TEXT(kPps, PPS, REV_CODE, "pps_rev_code"),
    ZK_NUM(kPps, PPS, DETAIL_MSA_RATE, "pps_detail_msa_rate", 2),
    ZK_NUM(kPps, PPS, DETAIL_WAGE_INDEX, "pps_detail_wage_index", 4),
    ZK_NUM(kPps, PPS, DETAIL_LABOR_SHARE, "pps_detail_labor_share", 5),
    ZK_NUM(kPps, PPS, LABOR_SHARE, "pps_labor_share", 5),
    ZK_NUM(kPps, PPS, NONLABOR_SHARE, "pps_nonlabor_share", 5),
    ZK_NUM(kPps, PPS, AGE_FACTOR, "pps_age_factor", 3),
    ZK_NUM(kPps, PPS, BSA_FACTOR, "pps_bsa_factor", 4),
    ZK_NUM(kPps, PPS, BMI_FACTOR, "pps_bmi_factor", 4),
    ZK_NUM(kPps, PPS, BUDGET_NEUTRALITY, "pps_budget_neutrality", 4),
    ZK_NUM(kPps, PPS, DETAIL_MSA_SHARE, "pps_detail_msa_share", 2),
    ZK_NUM(kPps, PPS, DETAIL_CBSA_SHARE, "pps_detail_cbsa_share", 2),
};
#undef ZK_TEXT
#undef ZK_NUM

constexpr std::string_view kLeadNames[] = {"line", "status", "reason"};
constexpr std::string_view kRtcNameName = "pps_rtc_name";
constexpr std::size_t kMaxRtcName = 18;

// A field quoted with every quote doubled, and its comma.
constexpr std::size_t QuotedMax(std::size_t width) { return 2 * width + 3; }

constexpr std::size_t CsvMaxLine() {
  std::size_t n = kMaxCountText + 1 + sizeof("rejected") + QuotedMax(kMaxRejectReason);
  for (const CsvField& f : kBillFields) n += QuotedMax(f.width);
  n += QuotedMax(kRtcField.width) + QuotedMax(kMaxRtcName);
  for (const CsvField& f : kPpsFields) n += QuotedMax(f.width);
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

void PutField(const CsvField& f, const char* record, OutBuffer& out) {
  out.Push(',');
  const char* p = record + f.offset;
  if (f.kind == Kind::kNumber) {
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
  for (const CsvField& f : kBillFields) h.append(",").append(f.name);
  h.append(",").append(kRtcField.name).append(",").append(kRtcNameName);
  for (const CsvField& f : kPpsFields) h.append(",").append(f.name);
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
  for (const CsvField& f : kBillFields) PutField(f, b, out);
  PutField(kRtcField, r, out);
  out.Push(',');
  const std::string_view name = CodeName(pps.rtc);
  out.Append(name);
  for (const CsvField& f : kPpsFields) PutField(f, r, out);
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
  constexpr std::size_t kEmptyFields = std::size(kBillFields) + 2 + std::size(kPpsFields);
  char* commas = out.Extend(kEmptyFields);
  std::memset(commas, ',', kEmptyFields);
  out.Push('\n');
}

}  // namespace zk::batch
