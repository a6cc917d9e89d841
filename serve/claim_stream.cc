#include "serve/claim_stream.h"

#include <cstring>
#include <memory>
#include <string>

#include "base/check.h"
#include "batch/csv_claims.h"
#include "batch/input_source.h"
#include "batch/machine_output.h"
#include "batch/pipeline.h"
#include "batch/pricing_engine.h"
#include "data_set/data_set.h"
#include "pricing/digits.h"
#include "pricing/rate_years.h"
#include "serve/claim_json.h"
#include "serve/result_json.h"

namespace zk::serve {

static_assert(kCalcCount + 1 <= static_cast<int>(std::size(ClaimCounts{}.by_version)));

void ClaimCounts::Add(const PpsRecord& pps) {
  if (IsDigit(pps.rtc[0]) && IsDigit(pps.rtc[1])) {
    by_code[(pps.rtc[0] - '0') * 10 + (pps.rtc[1] - '0')] += 1;
  } else {
    other_code += 1;
  }
  int v = 0;
  while (v < kCalcCount && std::memcmp(pps.calc_version, kRateYears[v].id, kCalcIdLen) != 0) ++v;
  by_version[v] += 1;
}

std::uint64_t ClaimCounts::priced() const {
  std::uint64_t n = other_code;
  for (std::uint64_t c : by_code) n += c;
  return n;
}

namespace {

// The bytes read from the body at once, and the most an answer holds
// before it is sent: each read and each write is a hand-off to the
// connection's thread, so they are large.
constexpr std::size_t kReadBytes = 256 * 1024;
constexpr std::size_t kAnswerFlushBytes = 256 * 1024;
// The most of a CSV body the batch pipeline prices at once, answered in a
// chunk of kChunkLines lines at most: a few large writes of a body.
constexpr std::size_t kCsvPieceBytes = std::size_t{1} << 20;
static_assert(kReadBytes <= kCsvPieceBytes / 2);

// Two buffers of an answer, one filled while the other is sent (Send()),
// made on the thread's first body and kept for its next ones: a body's
// answer is sent whole before the thread answers another.
class AnswerBuffers {
 public:
  explicit AnswerBuffers(std::size_t bytes) {
    for (std::string& b : buffers_) b.reserve(bytes);
  }
  std::string& filling() { return buffers_[filling_]; }
  // Sends the one being filled and fills the other.
  bool SendAndSwap(AnswerWriter& answer) {
    const bool ok = answer.Send(buffers_[filling_]);
    filling_ ^= 1;
    buffers_[filling_].clear();
    return ok;
  }

 private:
  std::string buffers_[2];
  int filling_ = 0;
};

// Prices through a handle and counts each result.
class HandlePricer : public batch::ClaimPricer {
 public:
  HandlePricer(zk_pricer* pricer, ClaimCounts& counts) : pricer_(pricer), counts_(counts) {}
  void Price(BillRecord& bill, PpsRecord& pps) override {
    zk_pricer_price(pricer_, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
    counts_.Add(pps);
  }

 private:
  zk_pricer* pricer_;
  ClaimCounts& counts_;
};

// ---- NDJSON

class NdjsonAnswers {
 public:
  NdjsonAnswers(AnswerWriter& answer, zk_pricer* pricer, AnswerDataSet data_set, StreamOutcome& outcome,
                AnswerBuffers& out)
      : answer_(answer), pricer_(pricer), data_set_(data_set), outcome_(outcome), out_(out) {
    out_.filling().clear();
  }

  // The line numbered line_no, without its LF.
  void Line(std::uint64_t line_no, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;  // blank: no claim
    Status s = reader_.Read(line, claim_);
    if (!s.ok()) return Rejected(line_no, s.reason());
    PpsRecord pps;
    zk_pricer_price(pricer_, reinterpret_cast<char*>(&claim_.bill), reinterpret_cast<char*>(&pps));
    outcome_.counts.Add(pps);
    std::string& out = out_.filling();
    Lead(line_no, "priced", out);
    const std::size_t at = out.size();
    AppendResultJson(claim_.bill, pps, claim_.explain, data_set_, out);
    out[at] = ',';  // the answer's members follow the line's
    out.push_back('\n');
    ++outcome_.lines;
  }

  void Rejected(std::uint64_t line_no, std::string_view reason) {
    std::string& out = out_.filling();
    Lead(line_no, "rejected", out);
    out += ",\"reason\":";
    AppendJsonString(reason, out);
    out += "}\n";
    ++outcome_.lines;
    ++outcome_.counts.rejected;
  }

  // Sends what is kept when there is much of it, or always (`all`).
  bool Flush(bool all) {
    const std::size_t kept = out_.filling().size();
    if (kept == 0 || (!all && kept < kAnswerFlushBytes)) return true;
    const bool ok = out_.SendAndSwap(answer_);
    if (!ok) outcome_.answer_failed = true;
    return ok;
  }

 private:
  static void Lead(std::uint64_t line_no, std::string_view status, std::string& out) {
    out += "{\"line\":";
    out += std::to_string(line_no);  // short: kept in the string's own room
    out += ",\"status\":\"";
    out += status;
    out += '"';
  }

  AnswerWriter& answer_;
  zk_pricer* pricer_;
  AnswerDataSet data_set_;
  StreamOutcome& outcome_;
  ClaimJsonReader reader_;
  ClaimRequest claim_;
  AnswerBuffers& out_;
};

}  // namespace

StreamOutcome PriceNdjson(BodyReader& body, AnswerWriter& answer, zk_pricer* pricer, AnswerDataSet data_set) {
  StreamOutcome outcome;
  thread_local AnswerBuffers out(kAnswerFlushBytes + kMaxResultJsonBytes + 256);
  auto answers = std::make_unique<NdjsonAnswers>(answer, pricer, data_set, outcome, out);
  // The unfinished line, at most kMaxClaimJsonBytes, then what is read.
  constexpr std::size_t kBufferBytes = kMaxClaimJsonBytes + 1 + kReadBytes;
  auto buffer = std::make_unique<char[]>(kBufferBytes);
  std::size_t kept = 0;       // bytes of the unfinished line at buffer[0]
  bool too_long = false;      // the unfinished line is past the limit: its rest is dropped
  std::uint64_t line_no = 1;  // of the unfinished line
  for (;;) {
    const std::size_t n = body.ReadSome(buffer.get() + kept, kBufferBytes - kept, outcome.body_failed);
    if (n == 0) break;
    const char* p = buffer.get();
    const std::size_t end = kept + n;
    std::size_t begin = 0;
    for (const char* lf; (lf = static_cast<const char*>(std::memchr(p + begin, '\n', end - begin)));) {
      const std::size_t at = static_cast<std::size_t>(lf - p);
      if (too_long) {
        too_long = false;
      } else {
        answers->Line(line_no, std::string_view(p + begin, at - begin));
      }
      ++line_no;
      begin = at + 1;
      if (!answers->Flush(false)) return outcome;
    }
    kept = end - begin;
    if (!too_long && kept > kMaxClaimJsonBytes) {
      answers->Rejected(line_no, "a claim is at most " + std::to_string(kMaxClaimJsonBytes) + " bytes of JSON");
      too_long = true;
    }
    if (too_long) kept = 0;
    std::memmove(buffer.get(), p + begin, kept);
    if (!answers->Flush(true)) return outcome;
  }
  // The last line without its LF, unless the body was cut short in it.
  if (kept > 0 && !too_long && !outcome.body_failed) answers->Line(line_no, std::string_view(buffer.get(), kept));
  answers->Flush(true);
  return outcome;
}

// ---- CSV

namespace {

// The body as the batch pipeline's input stream, after the bytes already
// read with the header.
class BodySource : public batch::InputSource {
 public:
  BodySource(BodyReader& body, std::string_view after_header)
      : InputSource(kCsvPieceBytes), body_(body), pending_(after_header) {}
  bool positional() const override { return false; }

  batch::Piece Read(std::uint64_t, char* buf) override {
    batch::Piece piece;
    piece.bytes = pending_.size();
    if (!pending_.empty()) std::memcpy(buf, pending_.data(), pending_.size());
    pending_ = {};
    // Waits for the first bytes, then reads on until a read's worth is
    // there, and on while the body comes as fast as it is read (a read
    // that brings a read's worth), up to the whole piece: the pipeline
    // prices a piece at a time.
    for (std::size_t n = kReadBytes;
         !done_ && piece.bytes < piece_bytes() && (piece.bytes < kReadBytes || n >= kReadBytes);) {
      n = body_.ReadSome(buf + piece.bytes, piece_bytes() - piece.bytes, failed_);
      if (n == 0) done_ = true;
      piece.bytes += n;
    }
    if (done_ && piece.bytes == 0) {
      piece.last = true;
      piece.error = failed_ ? EPIPE : 0;
    }
    return piece;
  }
  bool failed() const { return failed_; }

 private:
  BodyReader& body_;
  std::string_view pending_;
  bool done_ = false;
  bool failed_ = false;
};

// Each chunk's lines copied out of the pipeline's buffer (which its next
// chunk takes) and sent while the pipeline goes on.
class AnswerConsumer : public batch::ChunkConsumer {
 public:
  AnswerConsumer(AnswerWriter& answer, AnswerBuffers& out) : answer_(answer), out_(out) { out_.filling().clear(); }
  bool Consume(const batch::ChunkOutput& chunk) override {
    lines_ += chunk.lines;
    rejected_ += chunk.tally->wrong_length + chunk.tally->bad_byte + chunk.tally->bad_cell;
    if (chunk.machine->size() == 0) return true;
    out_.filling().append(chunk.machine->view());
    return out_.SendAndSwap(answer_);
  }
  std::uint64_t lines_ = 0;
  std::uint64_t rejected_ = 0;

 private:
  AnswerWriter& answer_;
  AnswerBuffers& out_;
};

// What the batch's --header writes for the handle's data set: the line
// naming it, then the column names.
std::string CsvHeadOf(const zk_pricer* pricer) {
  zk_data_set_info info{};
  if (zk_pricer_data_set(pricer, &info) != ZK_STATUS_OK) return batch::CsvHeader();
  DataSetIdentity id;
  id.name = info.name;
  id.revision = info.revision;
  id.fingerprint = info.fingerprint;
  return batch::CsvDataSetComment(info.official ? "official" : "sample", id.Title()) + batch::CsvHeader();
}

// Reads the header line, without its line end; `rest` is what was read
// after it. A first line that starts with "# " (the data-set line the
// batch's --header writes before the column names) is passed over and
// counted in `lines_before`.
Status ReadHeader(BodyReader& body, char* buf, std::size_t cap, std::string_view& header, std::string_view& rest,
                  std::uint64_t& lines_before, bool& failed) {
  std::size_t have = 0;
  lines_before = 0;
  for (;;) {
    if (const void* lf = std::memchr(buf, '\n', have)) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - buf);
      if (lines_before == 0 && have >= 2 && buf[0] == '#' && buf[1] == ' ') {
        std::memmove(buf, buf + at + 1, have - at - 1);
        have -= at + 1;
        lines_before = 1;
        continue;
      }
      header = std::string_view(buf, at > 0 && buf[at - 1] == '\r' ? at - 1 : at);
      rest = std::string_view(buf + at + 1, have - at - 1);
      return Status::Ok();
    }
    if (have >= batch::kMaxCsvHeader + 4)
      return Status::Error("the CSV header line is longer than " + std::to_string(batch::kMaxCsvHeader) +
                           " characters");
    const std::size_t n = body.ReadSome(buf + have, cap - have, failed);
    if (n == 0) break;
    have += n;
  }
  if (have == 0) return Status::Error("the body has no CSV header line");
  header = std::string_view(buf, have);  // a header alone, without its LF
  rest = {};
  return Status::Ok();
}

}  // namespace

Status PriceCsv(BodyReader& body, AnswerWriter& answer, zk_pricer* pricer, CsvStart& start,
                StreamOutcome& outcome) {
  static const batch::MachineFormatter kCsvFormatter(batch::MachineFormat::kCsv);
  auto head = std::make_unique<char[]>(kReadBytes);
  std::string_view header, rest;
  std::uint64_t lines_before = 0;
  if (Status s = ReadHeader(body, head.get(), kReadBytes, header, rest, lines_before, outcome.body_failed); !s.ok())
    return s;
  batch::CsvClaimColumns columns;
  if (Status s = columns.Parse(header); !s.ok()) return s;
  start.Started();
  if (!answer.Write(CsvHeadOf(pricer))) {
    outcome.answer_failed = true;
    return Status::Ok();
  }
  batch::PipelineConfig config;
  config.threads = 1;
  config.machine = &kCsvFormatter;
  config.csv = &columns;
  config.first_line = 2 + lines_before;  // the header (after a data-set line) came first
  config.sum_paid = false;
  // The working buffers, made on the thread's first CSV body and kept for
  // its next ones.
  thread_local batch::WorkerStorage storage;
  if (!storage) storage = batch::NewWorkerStorage(kCsvPieceBytes, config);
  BodySource source(body, rest);
  HandlePricer handle(pricer, outcome.counts);
  thread_local AnswerBuffers out(0);  // as large as the largest chunk, once grown
  AnswerConsumer consumer(answer, out);
  const batch::PipelineOutcome run = batch::RunPipelineAlone(source, handle, *storage, config, consumer);
  outcome.lines = consumer.lines_;
  outcome.counts.rejected = consumer.rejected_;
  outcome.body_failed = source.failed();
  outcome.answer_failed = !run.consumed_all;
  return Status::Ok();
}

}  // namespace zk::serve
