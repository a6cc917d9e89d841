// zkprice: prices one claim through the driver ZKDRV100 and prints every
// result field by name.
//
//   zkprice RECORD          the claim as its 123 characters
//   zkprice < claim.txt     the same, read from standard input (or RECORD "-")
//   zkprice --thru-date 20100615 --birth-date 19450101 --height 170
//           --weight 70 --provider-type 41 --msa 01 --cbsa 01 --rev-code 0821
//                           named fields over the fresh-claim image
//
// The output starts with the wage-area data set that priced the claim
// (the driver's, or the one --data-set DIR names) and the claim as priced,
// then one line per field: name, characters, value. Exit status: 0 when
// the claim was priced (whatever its return code), 2 for unusable input or
// a data set that breaks a rule, 3 when the rate year's calculator could
// not be loaded (the reason goes to standard error).
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include "pricing/decimal_text.h"
#include "pricing/driver.h"
#include "pricing/field_catalogue.h"
#include "pricing/records.h"
#include "pricing/return_codes.h"
#include "base/command_line.h"
#include "base/printable.h"
#include "base/status.h"
#include "data_set/data_set.h"
#include "zk_version.h"
#include "zkpps.h"

namespace {

constexpr char kProgram[] = "zkprice";
constexpr int kExitBadInput = zk::cli::kExitUsage;
constexpr int kExitCalcUnavailable = 3;
constexpr std::size_t kMaxStdinBytes = 4096;

// The characters of a field, quoted, with anything unprintable as \xNN.
std::string Quoted(const char* p, int len) {
  std::string out = "\"";
  for (int i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (zk::IsPrintableAscii(c) && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", c);
    }
  }
  return out + "\"";
}

// The value of an all-digit number field with its decimal point, or "".
std::string Value(const char* p, const zk::FieldInfo& f) {
  if (f.kind != zk::FieldKind::kNumber) return "";
  char text[zk::kMaxDecimalText];
  return std::string(text, zk::DecimalText(p, f.width, f.decimals, text));
}

// Every listed field, in its place: the result's, then the claim's that a
// calculator writes.
void PrintFields(const char* bill, const char* pps) {
  for (const zk::FieldInfo* f : zk::kListedFields) {
    const char* p = zk::FieldChars(f->record == zk::FieldRecord::kBill ? bill : pps, *f);
    std::string extra = Value(p, *f);
    if (f == &zk::Field("PPS-RTC")) {
      const zk::ReturnCodeInfo* info = zk::FindReturnCode(p);
      extra = info != nullptr ? std::string(info->name) : "";
    }
    const std::string name(f->name);
    if (extra.empty()) {
      fmt::print("{:<24} {}\n", name, Quoted(p, f->width));
    } else {
      fmt::print("{:<24} {:<12} {}\n", name, Quoted(p, f->width), extra);
    }
  }
}

// A claim field given on the command line by name. Its text becomes the
// field's characters by the field's kind: a date is 8 digits, a number a
// decimal of at most the field's digits, text is padded with spaces; an
// area code of two digits names a rural area and is keyed after spaces.
struct NamedField {
  const char* option;
  const char* help;
  const zk::FieldInfo& field;
  bool area_code;
  std::optional<std::string> value;
};

// Writes `text` into the claim as field `f`.
zk::Status PutField(const NamedField& f, const std::string& text, char* bill) {
  const zk::FieldInfo& field = f.field;
  char* dst = zk::FieldChars(bill, field);
  const std::size_t len = field.width;
  switch (field.kind) {
    case zk::FieldKind::kDate:
      if (text.size() != len || text.find_first_not_of("0123456789") != std::string::npos)
        return zk::Status::Error(std::string(f.option) + ": expected 8 digits CCYYMMDD, got '" + text + "'");
      std::memcpy(dst, text.data(), len);
      return zk::Status::Ok();
    case zk::FieldKind::kNumber: {
      // The integer digits as written count, leading zeros too, and there
      // is at least one.
      zk::DecimalParts number;
      const std::size_t decimals = field.decimals;
      const std::size_t int_digits = len - decimals;
      if (!zk::SplitDecimal(text, number) || number.whole.empty() || number.whole.size() > int_digits ||
          number.fraction.size() > decimals)
        return zk::Status::Error(std::string(f.option) + ": expected a number of at most " +
                                 std::to_string(int_digits) + " integer digits and " + std::to_string(decimals) +
                                 " decimals, got '" + text + "'");
      zk::PutDecimalDigits(number, field, dst);
      return zk::Status::Ok();
    }
    case zk::FieldKind::kText:
    case zk::FieldKind::kSpare:
      if (f.area_code && text.size() == 2 && text.find_first_not_of("0123456789") == std::string::npos) {
        std::memset(dst, ' ', len);
        std::memcpy(dst + len - 2, text.data(), 2);
        return zk::Status::Ok();
      }
      if (text.size() > len)
        return zk::Status::Error(std::string(f.option) + ": at most " + std::to_string(len) + " characters, got '" +
                                 text + "'");
      std::memset(dst, ' ', len);
      std::memcpy(dst, text.data(), text.size());
      return zk::Status::Ok();
  }
  return zk::Status::Ok();
}

// The claim of the named fields given, over the fresh-claim image.
zk::Status ClaimFromFields(std::span<const NamedField> fields, bool detail, zk::BillRecord& bill) {
  zk::InitFreshBill(bill);
  char* bill_bytes = reinterpret_cast<char*>(&bill);
  for (const NamedField& f : fields) {
    if (!f.value.has_value()) continue;
    if (zk::Status put = PutField(f, *f.value, bill_bytes); !put.ok()) return put;
  }
  for (const NamedField& f : fields)
    if (&f.field == &zk::Field("BILL-SPECIAL-WAGE-INDEX") && f.value.has_value()) bill.special_pmt_ind[0] = '1';
  if (detail) bill.detail_flag[0] = 'T';
  return zk::Status::Ok();
}

// The claim as its record: the argument, or standard input without one or
// for "-" (one line end dropped).
zk::Status ClaimFromRecord(const std::optional<std::string>& record, zk::BillRecord& bill) {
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
  if (text.size() != ZK_BILL_RECORD_SIZE)
    return zk::Status::Error(
        fmt::format("a claim record has {} characters, this one has {}", ZK_BILL_RECORD_SIZE, text.size()));
  std::memcpy(&bill, text.data(), sizeof bill);
  return zk::Status::Ok();
}

// "NAME revision REV (fingerprint SHORT)".
std::string Title(const zk_data_set_info& info) {
  zk::DataSetIdentity id;
  id.name = info.name;
  id.revision = info.revision;
  id.fingerprint = info.fingerprint;
  return id.Title();
}

// The title, and for a set that is not official the sample label after it.
std::string DataSetLine(const zk_data_set_info& info) {
  return Title(info) + (info.official ? "" : "; Sample reference data: payments are not official");
}

// Prices the claim through `pricer` (ZKDRV100 when null) and prints the
// data set, the claim as priced (before the calculator writes its outputs
// into it) and every field. Returns the exit status.
int PriceAndPrint(zk_pricer* pricer, zk::BillRecord& bill) {
  zk_data_set_info info{};
  if (zk_pricer_data_set(pricer, &info) != ZK_STATUS_OK) {
    zk::cli::Complain(kProgram, ZKDRV100_last_error());
    return kExitBadInput;
  }
  char* bill_bytes = reinterpret_cast<char*>(&bill);
  const std::string claim_in = Quoted(bill_bytes, ZK_BILL_RECORD_SIZE);
  zk::PpsRecord pps;
  char* pps_bytes = reinterpret_cast<char*>(&pps);
  const int status = pricer != nullptr ? zk_pricer_price(pricer, bill_bytes, pps_bytes) : ZKDRV100(bill_bytes, pps_bytes);

  fmt::print("{:<24} {}\n", "DATA-SET", DataSetLine(info));
  fmt::print("{:<24} {}\n", "CLAIM", claim_in);
  PrintFields(bill_bytes, pps_bytes);
  if (status == ZK_STATUS_CALC_UNAVAILABLE) {
    std::fflush(stdout);
    zk::cli::Complain(kProgram, pricer != nullptr ? zk_pricer_last_error(pricer) : ZKDRV100_last_error());
    return kExitCalcUnavailable;
  }
  return 0;
}

// The words --version names the driver's data set by.
std::string DriverDataSet() {
  zk_data_set_info info{};
  if (zk_pricer_data_set(nullptr, &info) != ZK_STATUS_OK) return "refused (" + std::string(ZKDRV100_last_error()) + ")";
  return Title(info);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: none of them may become standard output.
  if (!zk::cli::OpenClosedStandardDescriptors()) {
    zk::cli::Complain(kProgram, "cannot open /dev/null for a closed standard descriptor");
    return zk::cli::kExitUsage;
  }
  CLI::App app{"Prices one dialysis-facility claim through the driver ZKDRV100 and prints every result field.",
               kProgram};
  app.set_version_flag("--version", zk::VersionText(kProgram, std::string("driver ") + zk::kDriverVersion,
                                                    DriverDataSet()));
  std::optional<std::string> data_set;
  app.add_option("--data-set", data_set,
                 "Price with the wage-area data set in this directory (data_set.txt and its two tables) instead "
                 "of the driver's");

  std::optional<std::string> record;
  app.add_option("record", record,
                 "The claim as its 123 characters; \"-\" or nothing reads it from standard input");

  using zk::Field;
  NamedField fields[] = {
      {"--thru-date", "Through date CCYYMMDD", Field("BILL-THRU-DATE"), false, {}},
      {"--birth-date", "Birth date CCYYMMDD", Field("BILL-BIRTH-DATE"), false, {}},
      {"--height", "Height in cm, e.g. 170.5", Field("BILL-HEIGHT"), false, {}},
      {"--weight", "Weight in kg, e.g. 70", Field("BILL-WEIGHT"), false, {}},
      {"--provider-type", "\"40\"/\"05\" hospital-based, \"41\" independent", Field("BILL-PROVIDER-TYPE"), false,
       {}},
      {"--msa", "MSA code: 2 digits (rural) or 4", Field("BILL-MSA-CODE"), true, {}},
      {"--cbsa", "CBSA code: 2 digits (rural) or 5", Field("BILL-CBSA-CODE"), true, {}},
      {"--cond-code", "Condition code: 73 training, 74 home, empty for none", Field("BILL-COND-CODE"), false, {}},
      {"--rev-code", "Revenue code, e.g. 0821", Field("BILL-REV-CODE"), false, {}},
      {"--special-index", "Special wage index, e.g. 1.0312 (sets the special payment indicator)",
       Field("BILL-SPECIAL-WAGE-INDEX"), false, {}},
      {"--facility-rate", "A rate to pay unchanged, e.g. 150.25", Field("BILL-FACILITY-RATE"), false, {}},
  };
  for (NamedField& f : fields) app.add_option(f.option, f.value, f.help)->group("Claim fields");
  bool detail = false;
  app.add_flag("--detail", detail, "Ask for the detail values")->group("Claim fields");

  app.footer(
      "Exit status: 0 when the claim was priced, whatever its return code; 2 for a command line or a claim "
      "that cannot be used, or a data set that breaks a rule; 3 when the rate year's calculator could not be "
      "loaded.");
  if (const std::optional<int> status = zk::cli::Parse(app, argc, argv)) return *status;

  bool named = detail;
  for (const NamedField& f : fields) named = named || f.value.has_value();
  if (named && record.has_value()) {
    zk::cli::Complain(kProgram, "give the claim as a record or as named fields, not both");
    return kExitBadInput;
  }
  zk::BillRecord bill;
  if (const zk::Status made = named ? ClaimFromFields(fields, detail, bill) : ClaimFromRecord(record, bill);
      !made.ok()) {
    zk::cli::Complain(kProgram, made.reason());
    return kExitBadInput;
  }
  zk_pricer* pricer = nullptr;
  if (data_set.has_value()) {
    char* error = nullptr;
    pricer = zk_pricer_new_with_data_set(data_set->c_str(), &error);
    if (pricer == nullptr) {
      zk::cli::Complain(kProgram, error != nullptr ? error : "out of memory");
      zk_error_free(error);
      return kExitBadInput;
    }
  }
  const int status = PriceAndPrint(pricer, bill);
  zk_pricer_free(pricer);
  return status;
}
