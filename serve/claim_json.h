// One claim as JSON, the body of a single-claim request and each line of
// an NDJSON batch: a JSON object whose members are
//   - the claim's fields by the batch CSV's column names ("bill_height",
//     "bill_thru_date", ...: every claim field but the spares), each a
//     string read as that column's cell is (batch/csv_claims.h: "170.5",
//     "2010-06-15", "  01"), or for a number field a whole JSON number
//     (170); a field left out keeps the fresh-claim image (records.h);
//   - or "record": the 123-character claim record as one string, alone;
//   - and "explain": true or false (default false), for the explanation
//     values the form shows: true also asks for the detail values
//     (BILL-DETAIL-FLAG "T"), as the form always does.
// Anything else is refused with the reason: a body that is no JSON, is
// nested deeper than kMaxClaimJsonDepth or longer than kMaxClaimJsonBytes,
// no object, an unknown member, a member of the wrong type, a JSON number
// with a fraction or an exponent (JSON numbers are binary: a decimal goes
// as a string), a value the field cannot hold.
// A member given twice counts once, with its last value (the parser keeps
// one member of a name).
#ifndef ZK_SERVE_CLAIM_JSON_H_
#define ZK_SERVE_CLAIM_JSON_H_

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>
#include <cstddef>
#include <string_view>

#include "base/status.h"
#include "pricing/records.h"

namespace zk::serve {

// The longest claim read, and the deepest nesting the parser goes into
// (a claim is flat: anything nested is refused as a wrong type).
inline constexpr std::size_t kMaxClaimJsonBytes = 16 * 1024;
inline constexpr std::size_t kMaxClaimJsonDepth = 4;

struct ClaimRequest {
  BillRecord bill;
  bool explain = false;
};

// Reads claims one after the other with the same parser and memory: once
// made, reading a claim that is read allocates nothing. One per thread.
class ClaimJsonReader {
 public:
  ClaimJsonReader();
  ClaimJsonReader(const ClaimJsonReader&) = delete;
  ClaimJsonReader& operator=(const ClaimJsonReader&) = delete;

  // The claim `json` holds, into `claim`; or why it holds none (claim is
  // then unspecified).
  Status Read(std::string_view json, ClaimRequest& claim);

 private:
  // The parser's own stack, and the arena the values of a claim of
  // kMaxClaimJsonBytes take.
  alignas(16) unsigned char parser_stack_[4096];
  alignas(16) unsigned char arena_[8 * kMaxClaimJsonBytes];
  boost::json::parser parser_;
};

}  // namespace zk::serve

#endif  // ZK_SERVE_CLAIM_JSON_H_
