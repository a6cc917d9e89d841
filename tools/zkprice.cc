// zkprice: prices one claim through the driver ZKDRV100 and prints every
// result field by name.
//
//   zkprice RECORD          the claim as its 123 characters
//   zkprice < claim.txt     the same, read from standard input (or RECORD "-")
//   zkprice --thru-date 20100615 --birth-date 19450101 --height 170
//           --weight 70 --provider-type 41 --msa 01 --cbsa 01 --rev-code 0821
//                           named fields over the fresh-claim image
//
// The output starts with the wage-area data set the driver was built with
// and the claim as priced, then one line per field: name, characters,
// value. Exit status: 0 when the claim was priced (whatever its return code),
// 2 for unusable input, 3 when the rate year's calculator could not be
// loaded (the reason goes to standard error).
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "pricing/driver.h"
#include "pricing/records.h"
#include "pricing/return_codes.h"
#include "pricing/wage_tables.h"
#include "tools/command_line.h"
#include "zk_version.h"
#include "zkpps.h"

namespace {

constexpr char kProgram[] = "zkprice";
constexpr int kExitBadInput = zk::cli::kExitUsage;
constexpr int kExitCalcUnavailable = 3;
constexpr std::size_t kMaxStdinBytes = 4096;

// A field as printed: its name, place, and decimals (-1: text).
struct FieldView {
  const char* name;
  int off;
  int len;
  int decimals;
};

constexpr FieldView kResultFields[] = {
    {"PPS-RTC", ZK_PPS_RTC_OFF, ZK_PPS_RTC_LEN, -1},
    {"PPS-CALC-VERSION", ZK_PPS_CALC_VERSION_OFF, ZK_PPS_CALC_VERSION_LEN, -1},
    {"PPS-COMPOSITE-RATE", ZK_PPS_COMPOSITE_RATE_OFF, ZK_PPS_COMPOSITE_RATE_LEN, 2},
    {"PPS-WAGE-ADJ-RATE", ZK_PPS_WAGE_ADJ_RATE_OFF, ZK_PPS_WAGE_ADJ_RATE_LEN, 2},
    {"PPS-MSA-CODE", ZK_PPS_MSA_CODE_OFF, ZK_PPS_MSA_CODE_LEN, -1},
    {"PPS-CBSA-CODE", ZK_PPS_CBSA_CODE_OFF, ZK_PPS_CBSA_CODE_LEN, -1},
    {"PPS-COND-CODE", ZK_PPS_COND_CODE_OFF, ZK_PPS_COND_CODE_LEN, -1},
    {"PPS-REV-CODE", ZK_PPS_REV_CODE_OFF, ZK_PPS_REV_CODE_LEN, -1},
    {"PPS-LABOR-SHARE", ZK_PPS_LABOR_SHARE_OFF, ZK_PPS_LABOR_SHARE_LEN, 5},
    {"PPS-NONLABOR-SHARE", ZK_PPS_NONLABOR_SHARE_OFF, ZK_PPS_NONLABOR_SHARE_LEN, 5},
    {"PPS-AGE-FACTOR", ZK_PPS_AGE_FACTOR_OFF, ZK_PPS_AGE_FACTOR_LEN, 3},
    {"PPS-BSA-FACTOR", ZK_PPS_BSA_FACTOR_OFF, ZK_PPS_BSA_FACTOR_LEN, 4},
    {"PPS-BMI-FACTOR", ZK_PPS_BMI_FACTOR_OFF, ZK_PPS_BMI_FACTOR_LEN, 4},
    {"PPS-BUDGET-NEUTRALITY", ZK_PPS_BUDGET_NEUTRALITY_OFF, ZK_PPS_BUDGET_NEUTRALITY_LEN, 4},
    {"PPS-DETAIL-MSA-RATE", ZK_PPS_DETAIL_MSA_RATE_OFF, ZK_PPS_DETAIL_MSA_RATE_LEN, 2},
    {"PPS-DETAIL-WAGE-INDEX", ZK_PPS_DETAIL_WAGE_INDEX_OFF, ZK_PPS_DETAIL_WAGE_INDEX_LEN, 4},
    {"PPS-DETAIL-LABOR-SHARE", ZK_PPS_DETAIL_LABOR_SHARE_OFF, ZK_PPS_DETAIL_LABOR_SHARE_LEN, 5},
    {"PPS-DETAIL-MSA-SHARE", ZK_PPS_DETAIL_MSA_SHARE_OFF, ZK_PPS_DETAIL_MSA_SHARE_LEN, 2},
    {"PPS-DETAIL-CBSA-SHARE", ZK_PPS_DETAIL_CBSA_SHARE_OFF, ZK_PPS_DETAIL_CBSA_SHARE_LEN, 2},
};

// The claim's fields that a calculator writes.
constexpr FieldView kClaimOutputFields[] = {
    {"BILL-FACILITY-RATE", ZK_BILL_FACILITY_RATE_OFF, ZK_BILL_FACILITY_RATE_LEN, 2},
    {"BILL-DETAIL-DRUG-FACTOR", ZK_BILL_DETAIL_DRUG_FACTOR_OFF, ZK_BILL_DETAIL_DRUG_FACTOR_LEN, 4},
    {"BILL-DETAIL-MSA-AMOUNT", ZK_BILL_DETAIL_MSA_AMOUNT_OFF, ZK_BILL_DETAIL_MSA_AMOUNT_LEN, 2},
    {"BILL-DETAIL-CBSA-AMOUNT", ZK_BILL_DETAIL_CBSA_AMOUNT_OFF, ZK_BILL_DETAIL_CBSA_AMOUNT_LEN, 2},
    {"BILL-DETAIL-BASE-RATE", ZK_BILL_DETAIL_BASE_RATE_OFF, ZK_BILL_DETAIL_BASE_RATE_LEN, 2},
    {"BILL-DETAIL-HEMO-CAPD", ZK_BILL_DETAIL_HEMO_CAPD_OFF, ZK_BILL_DETAIL_HEMO_CAPD_LEN, -1},
    {"BILL-DETAIL-AGE", ZK_BILL_DETAIL_AGE_OFF, ZK_BILL_DETAIL_AGE_LEN, 0},
    {"BILL-DETAIL-FLAG", ZK_BILL_DETAIL_FLAG_OFF, ZK_BILL_DETAIL_FLAG_LEN, -1},
};

// The characters of a field, quoted, with anything unprintable as \xNN.
std::string Quoted(const char* p, int len) {
  std::string out = "\"";
  for (int i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", c);
    }
  }
  return out + "\"";
}

// The value of an all-digit field with its decimal point, or "".
std::string Value(const char* p, int len, int decimals) {
  if (decimals < 0) return "";
  for (int i = 0; i < len; ++i)
    if (p[i] < '0' || p[i] > '9') return "";
  std::string digits(p, static_cast<std::size_t>(len));
  std::string whole = digits.substr(0, static_cast<std::size_t>(len - decimals));
  const std::size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  if (decimals == 0) return whole;
  return whole + "." + digits.substr(static_cast<std::size_t>(len - decimals));
}

void PrintFields(const char* record, const FieldView* fields, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const FieldView& f = fields[i];
    const char* p = record + f.off;
    std::string extra = Value(p, f.len, f.decimals);
    if (std::strcmp(f.name, "PPS-RTC") == 0) {
      const zk::ReturnCodeInfo* info = zk::FindReturnCode(p);
      extra = info != nullptr ? std::string(info->name) : "";
    }
    if (extra.empty()) {
      fmt::print("{:<24} {}\n", f.name, Quoted(p, f.len));
    } else {
      fmt::print("{:<24} {:<12} {}\n", f.name, Quoted(p, f.len), extra);
    }
  }
}

// A named field given on the command line, and how its text becomes the
// field's characters.
enum class Kind { kDate, kDecimal, kText, kCode };
struct NamedField {
  const char* option;
  const char* help;
  int off;
  int len;
  Kind kind;
  int decimals;  // kDecimal
  std::optional<std::string> value;
};

// Writes `text` into the claim as field `f`; returns an error text or "".
std::string PutField(const NamedField& f, const std::string& text, char* bill) {
  char* dst = bill + f.off;
  switch (f.kind) {
    case Kind::kDate:
      if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string::npos)
        return (std::string(f.option) + ": expected 8 digits CCYYMMDD, got '" + text + "'");
      std::memcpy(dst, text.data(), 8);
      return "";
    case Kind::kDecimal: {
      const std::size_t point = text.find('.');
      std::string whole = text.substr(0, point);
      std::string frac = point == std::string::npos ? "" : text.substr(point + 1);
      const int int_digits = f.len - f.decimals;
      if (whole.empty() || whole.size() > static_cast<std::size_t>(int_digits) ||
          frac.size() > static_cast<std::size_t>(f.decimals) ||
          (whole + frac).find_first_not_of("0123456789") != std::string::npos)
        return (std::string(f.option) + ": expected a number of at most " + std::to_string(int_digits) +
                    " integer digits and " + std::to_string(f.decimals) + " decimals, got '" + text + "'");
      const std::string digits = std::string(static_cast<std::size_t>(int_digits) - whole.size(), '0') +
                                 whole + frac + std::string(static_cast<std::size_t>(f.decimals) - frac.size(), '0');
      std::memcpy(dst, digits.data(), static_cast<std::size_t>(f.len));
      return "";
    }
    case Kind::kCode:
      // A rural area written as its 2-digit state code: keyed after spaces.
      if (text.size() == 2 && text.find_first_not_of("0123456789") == std::string::npos) {
        std::memset(dst, ' ', static_cast<std::size_t>(f.len));
        std::memcpy(dst + f.len - 2, text.data(), 2);
        return "";
      }
      [[fallthrough]];
    case Kind::kText:
      if (text.size() > static_cast<std::size_t>(f.len))
        return (std::string(f.option) + ": at most " + std::to_string(f.len) + " characters, got '" + text + "'");
      std::memset(dst, ' ', static_cast<std::size_t>(f.len));
      std::memcpy(dst, text.data(), text.size());
      return "";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Prices one dialysis-facility claim through the driver ZKDRV100 and prints every result field.",
               kProgram};
  app.set_version_flag("--version", zk::VersionText(kProgram, std::string("driver ") + zk::kDriverVersion,
                                                    zk::DataSetLabel()));

  std::optional<std::string> record;
  app.add_option("record", record,
                 "The claim as its 123 characters; \"-\" or nothing reads it from standard input");

  NamedField fields[] = {
      {"--thru-date", "Through date CCYYMMDD", ZK_BILL_THRU_DATE_OFF, 8, Kind::kDate, 0, {}},
      {"--birth-date", "Birth date CCYYMMDD", ZK_BILL_BIRTH_DATE_OFF, 8, Kind::kDate, 0, {}},
      {"--height", "Height in cm, e.g. 170.5", ZK_BILL_HEIGHT_OFF, 9, Kind::kDecimal, 2, {}},
      {"--weight", "Weight in kg, e.g. 70", ZK_BILL_WEIGHT_OFF, 9, Kind::kDecimal, 2, {}},
      {"--provider-type", "\"40\"/\"05\" hospital-based, \"41\" independent", ZK_BILL_PROVIDER_TYPE_OFF, 2,
       Kind::kText, 0, {}},
      {"--msa", "MSA code: 2 digits (rural) or 4", ZK_BILL_MSA_CODE_OFF, 4, Kind::kCode, 0, {}},
      {"--cbsa", "CBSA code: 2 digits (rural) or 5", ZK_BILL_CBSA_CODE_OFF, 5, Kind::kCode, 0, {}},
      {"--cond-code", "Condition code: 73 training, 74 home, empty for none", ZK_BILL_COND_CODE_OFF, 2,
       Kind::kText, 0, {}},
      {"--rev-code", "Revenue code, e.g. 0821", ZK_BILL_REV_CODE_OFF, 4, Kind::kText, 0, {}},
      {"--special-index", "Special wage index, e.g. 1.0312 (sets the special payment indicator)",
       ZK_BILL_SPECIAL_WAGE_INDEX_OFF, 6, Kind::kDecimal, 4, {}},
      {"--facility-rate", "A rate to pay unchanged, e.g. 150.25", ZK_BILL_FACILITY_RATE_OFF, 9, Kind::kDecimal, 2,
       {}},
  };
  for (NamedField& f : fields) app.add_option(f.option, f.value, f.help)->group("Claim fields");
  bool detail = false;
  app.add_flag("--detail", detail, "Ask for the detail values")->group("Claim fields");

  app.footer(
      "Exit status: 0 when the claim was priced, whatever its return code; 2 for a command line or a claim "
      "that cannot be used; 3 when the rate year's calculator could not be loaded.");
  if (const std::optional<int> status = zk::cli::Parse(app, argc, argv)) return *status;

  zk::BillRecord bill;
  char* bill_bytes = reinterpret_cast<char*>(&bill);
  bool named = detail;
  for (const NamedField& f : fields) named = named || f.value.has_value();
  if (named) {
    if (record.has_value()) {
      zk::cli::Complain(kProgram, "give the claim as a record or as named fields, not both");
      return kExitBadInput;
    }
    zk::InitFreshBill(bill);
    for (const NamedField& f : fields) {
      if (!f.value.has_value()) continue;
      const std::string error = PutField(f, *f.value, bill_bytes);
      if (!error.empty()) {
        zk::cli::Complain(kProgram, error);
        return kExitBadInput;
      }
    }
    if (fields[9].value.has_value()) bill.special_pmt_ind[0] = '1';
    if (detail) bill.detail_flag[0] = 'T';
  } else {
    std::string text;
    if (record.has_value() && *record != "-") {
      text = *record;
    } else {
      char buf[kMaxStdinBytes];
      const std::size_t n = std::fread(buf, 1, sizeof buf, stdin);
      text.assign(buf, n);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    if (text.size() != ZK_BILL_RECORD_SIZE) {
      zk::cli::Complain(kProgram, fmt::format("a claim record has {} characters, this one has {}",
                                              ZK_BILL_RECORD_SIZE, text.size()));
      return kExitBadInput;
    }
    std::memcpy(&bill, text.data(), sizeof bill);
  }

  // The claim as priced, before the calculator writes its outputs into it.
  const std::string claim_in = Quoted(bill_bytes, ZK_BILL_RECORD_SIZE);
  zk::PpsRecord pps;
  char* pps_bytes = reinterpret_cast<char*>(&pps);
  const int status = ZKDRV100(bill_bytes, pps_bytes);

  fmt::print("{:<24} {}\n", "DATA-SET", zk::DataSetLabel());
  fmt::print("{:<24} {}\n", "CLAIM", claim_in);
  PrintFields(pps_bytes, kResultFields, std::size(kResultFields));
  PrintFields(bill_bytes, kClaimOutputFields, std::size(kClaimOutputFields));
  if (status == ZK_STATUS_CALC_UNAVAILABLE) {
    std::fflush(stdout);
    zk::cli::Complain(kProgram, ZKDRV100_last_error());
    return kExitCalcUnavailable;
  }
  return 0;
}
