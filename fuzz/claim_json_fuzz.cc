// The service's JSON claim reader over arbitrary bytes (serve/claim_json.h),
// and the answer written for what it reads (serve/result_json.h).
//
// Checked:
//  - a body is a claim or a reason in printable ASCII, never both;
//  - a claim read holds printable ASCII only, and reads back to the same
//    record from its record as one string, and to the same fields from its
//    fields written as the answer writes them;
//  - the answer of the priced claim is one JSON object that names every
//    claim and result field, and fits kMaxResultJsonBytes.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/printable.h"
#include "pricing/builtin_calcs.h"
#include "pricing/driver.h"
#include "pricing/field_catalogue.h"
#include "serve/claim_json.h"
#include "serve/result_json.h"

namespace {

using namespace zk;
using namespace zk::serve;

[[noreturn]] void Broken(const char* rule, std::string_view text) {
  std::fprintf(stderr, "JSON claim rule broken: %s\n  text: \"%.*s\"\n", rule, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

bool Printable(std::string_view s) {
  for (char c : s)
    if (!IsPrintableAscii(c)) return false;
  return true;
}

// The claim's named fields as the answer writes them, as a claim body.
std::string FieldsAsJson(const BillRecord& bill) {
  std::string json = "{";
  for (const FieldInfo* f : kFieldsWhere<FieldRecord::kBill, IsNamedField>) {
    if (json.size() > 1) json.push_back(',');
    AppendJsonString(f->column, json);
    json.push_back(':');
    char cell[64];
    AppendJsonString(std::string_view(cell, FieldCellText(reinterpret_cast<const char*>(&bill), *f, cell)), json);
  }
  return json + "}";
}

// Whether two claims agree in every named field (spares_too: in every byte).
bool SameClaim(const BillRecord& a, const BillRecord& b, bool spares_too) {
  if (spares_too) return std::memcmp(&a, &b, sizeof a) == 0;
  for (const FieldInfo* f : kFieldsWhere<FieldRecord::kBill, IsNamedField>)
    if (std::memcmp(reinterpret_cast<const char*>(&a) + f->offset, reinterpret_cast<const char*>(&b) + f->offset,
                    f->width) != 0)
      return false;
  return true;
}

void CheckReadsBack(ClaimJsonReader& reader, const std::string& json, const BillRecord& bill, bool spares_too,
                    const char* rule) {
  ClaimRequest again;
  const Status s = reader.Read(json, again);
  if (!s.ok()) Broken(rule, s.reason());
  if (!SameClaim(again.bill, bill, spares_too)) Broken(rule, json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ClaimJsonReader reader;
  static Driver driver(&BuiltinCalculator);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ClaimRequest claim;
  const Status s = reader.Read(text, claim);
  if (!s.ok()) {
    if (!Printable(s.reason())) Broken("a reason is printable", s.reason());
    return 0;
  }
  const BillRecord read = claim.bill;
  const std::string_view record(reinterpret_cast<const char*>(&read), sizeof read);
  if (!Printable(record)) Broken("a claim holds printable ASCII", record);
  CheckReadsBack(reader, FieldsAsJson(read), read, false, "the fields read back");
  std::string as_record = "{\"record\":";
  AppendJsonString(record, as_record);
  CheckReadsBack(reader, as_record + "}", read, true, "the record reads back");

  PpsRecord pps;
  driver.Price(claim.bill, pps);
  std::string answer;
  AppendResultJson(claim.bill, pps, claim.explain, {"sample", "sample revision 1 (fingerprint 0123456789ab)"}, answer);
  if (answer.size() > kMaxResultJsonBytes) Broken("the answer fits", answer);
  boost::json::error_code ec;
  const boost::json::value v = boost::json::parse(answer, ec);
  if (ec || !v.is_object()) Broken("the answer is a JSON object", answer);
  const std::size_t fields = kFieldsWhere<FieldRecord::kBill, IsNamedField>.size() +
                             kFieldsWhere<FieldRecord::kPps, IsNamedField>.size();
  if (v.at("claim").as_object().size() + v.at("result").as_object().size() != fields)
    Broken("the answer names every field", answer);
  return 0;
}
