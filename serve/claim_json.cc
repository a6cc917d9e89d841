/*
 * Parses one JSON claim and writes it into a fixed-layout bill record. Read bounds the length,
 * parses into the reader's own arena and passes the object to ReadObject, which sends each named
 * member through PutField or the whole record through PutRecord. Both routes use the batch code's
 * checks, so a value is judged here as it is in a batch file. The JSON values live in the arena,
 * so they must be gone before Read returns.
 */
#include "serve/claim_json.h"

#include <boost/json/value.hpp>
#include <charconv>
#include <cstring>
#include <string>

#include "base/printable.h"
#include "batch/csv_claims.h"
#include "batch/line_check.h"
#include "batch/reject_reason.h"
#include "pricing/field_catalogue.h"

namespace zk::serve {

namespace {

namespace json = boost::json;

constexpr std::string_view kRecordMember = "record";
constexpr std::string_view kExplainMember = "explain";

// The other options keep the library's defaults, which is strict JSON without comments or trailing
// commas.
boost::json::parse_options ClaimParseOptions() {
  json::parse_options options;
  options.max_depth = kMaxClaimJsonDepth;
  return options;
}

// A member's name as it can be shown: printable, cut.
std::string Shown(std::string_view name) {
  // The name comes from the request, so an error shows at most 40 characters of it and "...".
  constexpr std::size_t kMaxShown = 40;
  std::string s = PrintableCopy(name.substr(0, kMaxShown));
  return name.size() > kMaxShown ? s + "..." : s;
}

// Null also for a column that exists but is a spare or belongs to another record; ReadObject then
// reports it as an unknown member.
const FieldInfo* ClaimField(std::string_view name) {
  const FieldInfo* f = FieldByColumn(name);
  return f != nullptr && f->record == FieldRecord::kBill && IsNamedField(*f) ? f : nullptr;
}

// A named field's value into its field of the claim.
Status PutField(const FieldInfo& f, const json::value& value, BillRecord& bill) {
  if (value.is_string()) {
    const json::string& s = value.get_string();
    return batch::ClaimFieldFromCell(f, std::string_view(s.data(), s.size()), bill);
  }
  const std::string column(f.column);
  // The parser keeps a whole number as int64, or as uint64 when it is too large for that, so both
  // are taken.
  if (f.kind == FieldKind::kNumber && (value.is_int64() || value.is_uint64())) {
    if (value.is_int64() && value.get_int64() < 0)
      return Status::Error(column + ": a negative number (the field holds none)");
    // The longest uint64 has 20 digits, so to_chars cannot run out of room and its error code
    // needs no check. The digits then go the way of a string: 170 is read as "170".
    char text[24];
    const auto r = value.is_int64() ? std::to_chars(text, text + sizeof text, value.get_int64())
                                    : std::to_chars(text, text + sizeof text, value.get_uint64());
    return batch::ClaimFieldFromCell(f, std::string_view(text, static_cast<std::size_t>(r.ptr - text)), bill);
  }
  if (f.kind == FieldKind::kNumber && value.is_double())
    return Status::Error(column + ": a number with a fraction or an exponent; give it as a string (\"170.5\")");
  if (f.kind == FieldKind::kNumber) return Status::Error(column + ": a string or a whole number");
  return Status::Error(column + ": a string");
}

Status PutRecord(const json::value& value, BillRecord& bill) {
  if (!value.is_string()) return Status::Error("record: a string of the 123-character claim record");
  const json::string& s = value.get_string();
  const batch::LineVerdict v = batch::CheckLine(s.data(), s.size());
  if (v.fault != batch::LineFault::kNone) {
    char reason[batch::kMaxRejectReason];
    return Status::Error("record: " + std::string(reason, batch::RejectReasonText(v, s.size(), reason)));
  }
  // Copies sizeof bill bytes whatever the string's length, so it must come after CheckLine has
  // passed the string.
  std::memcpy(&bill, s.data(), sizeof bill);
  return Status::Ok();
}

Status ReadObject(const json::object& object, ClaimRequest& claim) {
  // The caller may reuse claim, so nothing of the previous one may stay; an empty object gives
  // just this fresh image.
  InitFreshBill(claim.bill);
  claim.explain = false;
  const json::value* record = nullptr;
  bool named = false;
  for (const json::key_value_pair& member : object) {
    const std::string_view key(member.key().data(), member.key().size());
    if (key == kExplainMember) {
      if (!member.value().is_bool()) return Status::Error("explain: true or false");
      claim.explain = member.value().get_bool();
    } else if (key == kRecordMember) {
      // Only noted here: whether named fields are present too is known after the last member, in
      // whatever order they come.
      record = &member.value();
    } else if (const FieldInfo* f = ClaimField(key)) {
      named = true;
      if (Status s = PutField(*f, member.value(), claim.bill); !s.ok()) return s;
    } else {
      return Status::Error("unknown member '" + Shown(key) + "'; a claim has \"record\" or the fields " +
                           batch::ClaimColumnList() + ", and \"explain\"");
    }
  }
  if (record != nullptr && named)
    return Status::Error("a claim is either its \"record\" or its named fields, not both");
  // The copy replaces the whole bill, detail_flag included, so it has to precede the setting of
  // that flag.
  if (record != nullptr)
    if (Status s = PutRecord(*record, claim.bill); !s.ok()) return s;
  // The form's values come from the detail values, which the form always asks for.
  if (claim.explain) claim.bill.detail_flag[0] = 'T';
  return Status::Ok();
}

}  // namespace

ClaimJsonReader::ClaimJsonReader()
    : parser_(json::storage_ptr(), ClaimParseOptions(), parser_stack_, sizeof parser_stack_) {}

Status ClaimJsonReader::Read(std::string_view text, ClaimRequest& claim) {
  if (text.size() > kMaxClaimJsonBytes)
    return Status::Error("a claim is at most " + std::to_string(kMaxClaimJsonBytes) + " bytes of JSON");
  json::monotonic_resource arena(arena_, sizeof arena_);
  parser_.reset(&arena);
  json::error_code ec;
  const std::size_t used = parser_.write(text.data(), text.size(), ec);
  if (ec) {
    // Detaches the parser from arena, which ends with this return while the parser lives on for
    // the next claim.
    parser_.reset();
    return Status::Error("not JSON: " + ec.message() + " (after " + std::to_string(used) + " bytes)");
  }
  Status status = Status::Ok();
  {
    // The block ends value while its arena still exists; status is declared outside to outlive it.
    const json::value value = parser_.release();
    status = value.is_object() ? ReadObject(value.get_object(), claim) : Status::Error("a claim is a JSON object");
  }
  parser_.reset();  // lets go of the arena before it ends
  return status;
}

}  // namespace zk::serve
