// A priced claim as JSON, the answer to a single-claim request and each
// line of an NDJSON batch's answer:
//   {"return_code": "00", "return_code_name": "CLAIM-PAID",
//    "return_code_meaning": "Priced by ...", "rate_version": "C10.0",
//    "data_set": "sample",                        or "official"
//    "data_set_title": "sample revision 1 (fingerprint 8a74d72b6acb)",
//    "claim": {"bill_cond_code": "  ", ...},   every claim field after the call
//    "result": {"pps_rtc": "00", ...},         every result field
//    "explanation": {...}}                     when asked for
// Each field is a string, the batch CSV output's cell of that field
// without its quotes (batch/machine_output.h): text exactly as in the
// record, a number field of digits as its exact decimal ("175.50"), of
// spaces as "", of other characters that spell a number after an
// apostrophe. Never a JSON number: those are binary.
//
// The explanation holds what the form shows beside a paid claim
// (manager/explanation.h): the training or home-dialysis note and its
// add-on, the lines and amounts of the MSA and CBSA columns of the wage
// blend, and the factors; it is null for a claim the calculator did not
// price ("00").
#ifndef ZK_SERVE_RESULT_JSON_H_
#define ZK_SERVE_RESULT_JSON_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "pricing/field_catalogue.h"
#include "pricing/records.h"

namespace zk::serve {

// The most bytes one answer takes, explanation included.
inline constexpr std::size_t kMaxResultJsonBytes = 4096;

// The data set an answer names: its label and its title
// (DataSetIdentity::Title, at most kMaxDataSetTitleBytes).
struct AnswerDataSet {
  std::string_view kind;   // "sample" or "official"
  std::string_view title;  // "NAME revision REV (fingerprint SHORT)"
};
inline constexpr std::size_t kMaxDataSetTitleBytes = 128;

// Appends the answer for the claim priced into `bill` and `pps` to `out`;
// allocates nothing when out has kMaxResultJsonBytes of room.
// REQUIRES: data_set.title.size() <= kMaxDataSetTitleBytes.
void AppendResultJson(const BillRecord& bill, const PpsRecord& pps, bool explain, AnswerDataSet data_set,
                      std::string& out);

// Appends `text` as a JSON string, quotes included.
void AppendJsonString(std::string_view text, std::string& out);

// The CSV cell of field `f` of `record` without quotes, into out (at least
// f.width + 1 bytes); returns its length.
std::size_t FieldCellText(const char* record, const FieldInfo& f, char* out);

}  // namespace zk::serve

#endif  // ZK_SERVE_RESULT_JSON_H_
