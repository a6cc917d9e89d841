/*
 * Runs NDJSON and CSV bodies through PriceNdjson and PriceCsv and compares the answers with the
 * same claims priced directly. ChunkedBody hands the body over in small uneven pieces, so that
 * lines straddle reads, and Collect gathers the answer or stops accepting it. The expected text
 * comes from a second pricer handle and the same formatters, so the tests hold the streams to the
 * direct path and not to fixed prices. The allocation test needs one body of each kind before it
 * compares, since the streams keep buffers per thread.
 */
#include "serve/claim_stream.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "batch/machine_output.h"
#include "batch/out_buffer.h"
#include "serve/claim_json.h"
#include "serve/result_json.h"
#include "test_support/alloc_counter.h"
#include "tools/claim_mix.h"

namespace zk::serve {
namespace {

namespace json = boost::json;

// A body handed over in pieces of 1, 2, ... `step` bytes, cut short after
// `fail_after` bytes when that is set.
class ChunkedBody : public BodyReader {
 public:
  ChunkedBody(std::string bytes, std::size_t step, std::size_t fail_after = std::string::npos)
      : bytes_(std::move(bytes)), step_(step), fail_after_(fail_after) {}
  std::size_t ReadSome(char* buf, std::size_t n, bool& failed) override {
    // Without a cut fail_after_ is npos, so the end is the body's own size.
    const std::size_t end = std::min(bytes_.size(), fail_after_);
    if (at_ == end) {
      // Only a cut before the last byte is a failure; a fail_after_ at or past the size ends the
      // body normally.
      failed = end < bytes_.size();
      return 0;
    }
    // Step 7 gives pieces of 1, 2, ... 7, 1, 2, ... bytes, never more than the caller's room or
    // what is left. At least one byte is left here, so 0 is returned at the end alone.
    const std::size_t k = std::min({n, end - at_, 1 + (calls_++ % step_)});
    std::memcpy(buf, bytes_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  std::string bytes_;
  std::size_t step_, fail_after_, at_ = 0, calls_ = 0;
};

// Send() is not overridden and so falls back to Write(): text and the count of writes cover both
// ways of answering.
class Collect : public AnswerWriter, public CsvStart {
 public:
  explicit Collect(std::size_t accept = std::string::npos) : accept_(accept) {}
  bool Write(std::string_view bytes) override {
    // The limit counts calls and not bytes: with accept 1 the first write is taken and each later
    // one refused.
    if (writes_++ >= accept_) return false;
    text += bytes;
    return true;
  }
  void Started() override { started = true; }
  std::string text;
  bool started = false;

 private:
  std::size_t accept_, writes_ = 0;
};

struct Handle {
  Handle() : p(zk_pricer_new()) {}
  ~Handle() { zk_pricer_free(p); }
  zk_pricer* p;
};

// Splits text whose lines each end in LF; the LF is left out and an empty line stays as an empty
// string.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = text.find('\n', at);
    lines.push_back(text.substr(at, lf - at));
    at = lf + 1;
  }
  return lines;
}

std::string RecordOf(const BillRecord& bill) { return std::string(reinterpret_cast<const char*>(&bill), sizeof bill); }

TEST(ClaimStreamTest, NdjsonAnswersEveryLineInOrderWithItsNumber) {
  tools::ClaimMix mix(7);
  std::vector<BillRecord> claims(40);
  std::string body;
  for (BillRecord& c : claims) {
    mix.Next(c);
    body += R"({"record":")" + RecordOf(c) + "\"}\n";
  }
  body += "\n   \r\n";                                  // blank lines: skipped, counted
  body += "{\"bill_height\":\"1,70\"}\r\n";             // rejected with its reason
  body += "{not json\n";                               // rejected
  body += std::string(kMaxClaimJsonBytes + 10, ' ') + "{}\n";  // too long: rejected unread
  body += "{\"bill_thru_date\":\"20100615\"}";         // the last line, without LF
  // Step 1 brings a byte at a time, so each line is split everywhere; with 70000 each piece is one
  // byte longer than the one before until the body runs out.
  for (std::size_t step : {1, 7, 70000}) {
    Handle h;
    ChunkedBody reader(body, step);
    Collect out;
    const StreamOutcome o = PriceNdjson(reader, out, h.p, {"sample", "t"});
    const std::vector<std::string> lines = Lines(out.text);
    // 40 records, three rejected lines and the last priced one make 44 answers; the two blank
    // lines get none.
    ASSERT_EQ(lines.size(), claims.size() + 4) << step;
    EXPECT_EQ(o.lines, lines.size());
    EXPECT_EQ(o.counts.rejected, 3u);
    EXPECT_EQ(o.counts.priced(), claims.size() + 1);
    Handle direct;
    for (std::size_t i = 0; i < claims.size(); ++i) {
      // A copy, since the pricer takes the bill through a writable pointer and the claims are
      // needed again for the next step.
      BillRecord bill = claims[i];
      PpsRecord pps;
      zk_pricer_price(direct.p, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
      std::string expected;
      AppendResultJson(bill, pps, false, {"sample", "t"}, expected);
      json::object answer = json::parse(lines[i]).as_object();
      EXPECT_EQ(answer.at("line"), static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(answer.at("status"), "priced");
      // With the two members of the stream taken out, the rest must equal the plain result.
      // Objects compare by key whatever their order, so erasing members does no harm to the
      // comparison.
      answer.erase("line");
      answer.erase("status");
      EXPECT_EQ(json::value(answer), json::parse(expected)) << i;
    }
    const std::size_t n = claims.size();
    const struct {
      std::int64_t line;
      const char* status;
      const char* reason;
    } kTail[] = {{static_cast<std::int64_t>(n + 3), "rejected", "bill_height: not a number"},
                 {static_cast<std::int64_t>(n + 4), "rejected", "not JSON"},
                 {static_cast<std::int64_t>(n + 5), "rejected", "at most 16384 bytes"},
                 {static_cast<std::int64_t>(n + 6), "priced", nullptr}};
    for (std::size_t k = 0; k < std::size(kTail); ++k) {
      const json::object answer = json::parse(lines[n + k]).as_object();
      EXPECT_EQ(answer.at("line"), kTail[k].line);
      EXPECT_EQ(answer.at("status"), kTail[k].status);
      if (kTail[k].reason) {
        EXPECT_NE(std::string(answer.at("reason").as_string()).find(kTail[k].reason), std::string::npos) << answer.at("reason");
      }
    }
  }
}

TEST(ClaimStreamTest, NdjsonBodyCutShortDropsItsUnfinishedLineAndVanishedClientEndsIt) {
  const std::string line = "{\"bill_thru_date\":\"20100615\"}\n";
  std::string body;
  for (int i = 0; i < 3000; ++i) body += line;
  {
    Handle h;
    // Cut at two whole lines and five bytes of the third: the lines are 30 bytes, so at byte 65.
    ChunkedBody reader(body, 5000, 2 * line.size() + 5);
    Collect out;
    const StreamOutcome o = PriceNdjson(reader, out, h.p, {"sample", "t"});
    EXPECT_TRUE(o.body_failed);
    EXPECT_EQ(Lines(out.text).size(), 2u);
  }
  {
    Handle h;
    ChunkedBody reader(body, 70000);
    // What is answered is sent after each read, so the second read that completes a line meets the
    // refused write. The pieces add up to 36 bytes after eight reads and 66 after eleven, which
    // ends the stream after two lines.
    Collect out(1);
    const StreamOutcome o = PriceNdjson(reader, out, h.p, {"sample", "t"});
    EXPECT_TRUE(o.answer_failed);
    EXPECT_LT(o.lines, 3000u);
  }
}

// Claims as the batch CSV writes them, read back and priced: each line the
// batch's own CSV line of the claim priced.
TEST(ClaimStreamTest, CsvIsTheBatchModesCsvOfTheLines) {
  tools::ClaimMix mix(3);
  batch::MachineFormatter formatter(batch::MachineFormat::kCsv);
  batch::OutBuffer input(1 << 20), expected(1 << 20);
  Handle direct;
  PpsRecord unpriced;
  std::memset(&unpriced, ' ', sizeof unpriced);
  for (std::uint64_t line = 2; line <= 201; ++line) {
    BillRecord bill;
    mix.Next(bill);
    formatter.AppendClaim(line, bill, unpriced, input);  // its result columns are not read
    PpsRecord pps;
    zk_pricer_price(direct.p, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
    formatter.AppendClaim(line, bill, pps, expected);
  }
  const std::string lines = batch::CsvHeader() + std::string(input.view()) + "bill_height\n";
  // As the batch writes it with --header: a data-set line first, passed over
  // and counted, so that the claims' line numbers are one more.
  for (const std::string& body : {lines, "# data set: another\n" + lines}) {
    const bool commented = body[0] == '#';
    for (std::size_t step : {3, 100000}) {
      Handle h;
      ChunkedBody reader(body, step);
      Collect out;
      StreamOutcome o;
      ASSERT_TRUE(PriceCsv(reader, out, h.p, out, o).ok());
      EXPECT_TRUE(out.started);
      // The data-set line, the header, a line per claim, and the last line's
      // reason in its place.
      ASSERT_EQ(out.text.rfind("# data set: sample revision ", 0), 0u);
      // The answer's own data-set line names the handle's data and not the "another" of the input;
      // it is taken off, as the batch text to compare with has none.
      const std::string text = out.text.substr(out.text.find('\n') + 1);
      if (commented) {
        EXPECT_EQ(text.substr(batch::CsvHeader().size(), 9), "3,priced,");
        EXPECT_EQ(o.lines, 201u);
        continue;
      }
      ASSERT_EQ(text.substr(0, batch::CsvHeader().size() + expected.size()),
                batch::CsvHeader() + std::string(expected.view()));
      EXPECT_EQ(text.substr(batch::CsvHeader().size() + expected.size(), 13), "202,rejected,");
      EXPECT_EQ(o.lines, 201u);
      EXPECT_EQ(o.counts.priced(), 200u);
      EXPECT_EQ(o.counts.rejected, 1u);
    }
  }
}

TEST(ClaimStreamTest, CsvWithoutAUsableHeaderWritesNothing) {
  // No header at all, a name that is no column, and a column named twice.
  for (const char* body : {"", "bill_heigth,bill_weight\n170,70\n", "bill_height,bill_height\n"}) {
    Handle h;
    ChunkedBody reader(body, 4);
    Collect out;
    StreamOutcome o;
    EXPECT_FALSE(PriceCsv(reader, out, h.p, out, o).ok()) << body;
    EXPECT_FALSE(out.started);
    EXPECT_EQ(out.text, "");
  }
}

// Answers dropped as they come: a writer that allocates nothing.
class Drop : public AnswerWriter, public CsvStart {
 public:
  // The sum is above zero from the first nonempty piece on, so the stream sees each such write
  // delivered.
  bool Write(std::string_view bytes) override { return (bytes_ += bytes.size()) > 0; }
  void Started() override {}
  std::size_t bytes_ = 0;
};

// What a body takes, in allocations, with `lines` claims: the same for any
// number of them once the thread has priced its first body of the kind.
std::uint64_t AllocationsFor(bool csv, int lines) {
  // CSV: the claim columns alone, every line a claim.
  std::string body = csv ? "bill_thru_date,bill_height\n" : "";
  for (int i = 0; i < lines; ++i) body += csv ? "20100615,170\n" : "{\"bill_thru_date\":\"20100615\",\"bill_height\":\"170\"}\n";
  Handle h;
  ChunkedBody reader(body, 70000);
  Drop out;
  // The body, the handle and the reader are made before this point, so the count covers the
  // pricing run and not the setup, which grows with the lines.
  const std::uint64_t before = testing::AllocationCount();
  StreamOutcome o;
  if (csv) {
    EXPECT_TRUE(PriceCsv(reader, out, h.p, out, o).ok());
  } else {
    o = PriceNdjson(reader, out, h.p, {"sample", "t"});
  }
  const std::uint64_t used = testing::AllocationCount() - before;
  EXPECT_EQ(o.counts.priced(), static_cast<std::uint64_t>(lines));
  return used;
}

TEST(ClaimStreamTest, PricingAClaimAllocatesNothing) {
  for (bool csv : {false, true}) {
    AllocationsFor(csv, 10);  // the thread's first body of the kind
    // The counts are compared with each other and not with zero, because each body still allocates
    // its own read buffer; what must not grow is the cost with 50 times the claims.
    EXPECT_EQ(AllocationsFor(csv, 100), AllocationsFor(csv, 5000)) << (csv ? "CSV" : "NDJSON");
  }
}

}  // namespace
}  // namespace zk::serve
