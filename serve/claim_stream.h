// Many claims in one request body, answered line by line as the body
// arrives, in bounded memory whatever its size:
//   - NDJSON: each line one claim as claim_json.h reads it, answered by one
//     line {"line": N, "status": "priced", ...the answer of result_json.h}
//     or {"line": N, "status": "rejected", "reason": "..."}, in input
//     order; blank lines are skipped (their numbers counted); a line
//     longer than kMaxClaimJsonBytes is rejected unread;
//   - CSV: exactly the batch mode's `--input csv --output csv --header`,
//     run over the body by the batch pipeline itself (batch/pipeline.h):
//     the header line of names, then one line per input line.
// A claim that cannot be read is answered in its place with its reason and
// the stream goes on. A body cut short (its reader fails) ends the answer
// after the last whole line, as the batch mode ends at a read error.
#ifndef ZK_SERVE_CLAIM_STREAM_H_
#define ZK_SERVE_CLAIM_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "pricing/records.h"
#include "pricing/return_codes.h"
#include "serve/result_json.h"
#include "zkpps.h"

namespace zk::serve {

// The body of a request as it arrives.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to n > 0 bytes into buf, waiting for the first of them;
  // returns how many, 0 at the end of the body. Sets `failed` (and
  // returns 0) when the body cannot be read to its end.
  virtual std::size_t ReadSome(char* buf, std::size_t n, bool& failed) = 0;
};

// Where the answer goes as it is made.
class AnswerWriter {
 public:
  virtual ~AnswerWriter() = default;
  // Returns false when the bytes cannot be delivered (the client is gone):
  // the stream then ends.
  virtual bool Write(std::string_view bytes) = 0;
  // The same, the bytes delivered while the caller goes on: false when the
  // bytes sent before could not be. REQUIRES: the bytes stay as they are
  // until the next Send() or Write() returns, or the request is answered.
  virtual bool Send(std::string_view bytes) { return Write(bytes); }
};

// What the claims of a request came to, for the metrics.
struct ClaimCounts {
  std::uint64_t rejected = 0;        // lines that made no claim
  std::uint64_t by_code[100] = {};   // priced claims by return code ("00" .. "99")
  std::uint64_t other_code = 0;      // by a code that is not two digits
  std::uint64_t by_version[8] = {};  // by rate version: kRateYears order, then any other

  void Add(const PpsRecord& pps);
  std::uint64_t priced() const;
};

struct StreamOutcome {
  std::uint64_t lines = 0;       // lines answered
  bool body_failed = false;      // the body could not be read to its end
  bool answer_failed = false;    // the answer could not be delivered
  ClaimCounts counts;
};

// The answer of an NDJSON body. Prices with `pricer`, one claim after the
// other. REQUIRES: no other thread uses the pricer meanwhile.
StreamOutcome PriceNdjson(BodyReader& body, AnswerWriter& answer, zk_pricer* pricer, AnswerDataSet data_set);

// The answer of a CSV body, after its header line is read and found usable:
// `start` is called once then, before anything is written; a header that
// is missing or unusable is the Status, and nothing is written.
class CsvStart {
 public:
  virtual ~CsvStart() = default;
  virtual void Started() = 0;
};
Status PriceCsv(BodyReader& body, AnswerWriter& answer, zk_pricer* pricer, CsvStart& start,
                StreamOutcome& outcome);

}  // namespace zk::serve

#endif  // ZK_SERVE_CLAIM_STREAM_H_
