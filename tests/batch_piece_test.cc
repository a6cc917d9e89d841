// zk_batch_price_piece of libZKDRV100 against the batch mode of ZKMGR100:
// a file cut into pieces at line ends, each priced with its first line
// number, gives the bytes ZKMGR100 --batch gives for the whole file and
// for each piece run with --first-line.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support/alloc_counter.h"
#include "test_support/program_run.h"
#include "tools/claim_mix.h"
#include "zkpps.h"

namespace {

using zk::batch::testing::RunProgram;

// What one pricing call gave back. PricePiece cuts out to the byte count the library reported, so
// it can be compared and joined as it stands.
struct PieceResult {
  int status = -1;
  std::string out;
  zk_batch_counts counts{};
};

// Prices one piece with room for three times its length plus 4096 bytes, so a piece of 100 bytes
// gets 4396. Other statuses than a full output come back as they are, for the caller to check.
PieceResult PricePiece(zk_pricer* p, const std::string& lines, unsigned long long first_line, int output) {
  PieceResult r;
  r.out.resize(lines.size() * 3 + 4096);
  size_t bytes = 0;
  r.status = zk_batch_price_piece(p, lines.data(), lines.size(), first_line, output, r.out.data(), r.out.size(),
                                  &bytes, &r.counts);
  // One retry is enough, because a call that runs out of room still reports the bytes the whole
  // piece takes. AnOutputTooLargeSaysWhatItTakes checks that this holds.
  if (r.status == ZK_STATUS_OUTPUT_FULL) {
    r.out.resize(bytes);
    r.status = zk_batch_price_piece(p, lines.data(), lines.size(), first_line, output, r.out.data(), r.out.size(),
                                    &bytes, &r.counts);
  }
  // Room left unused would otherwise stay on the end as NUL bytes and break the comparisons.
  r.out.resize(bytes);
  return r;
}

// Runs the batch program on the same bytes to get the expected output. The input holds rejected
// lines on purpose, and with --accept-rejects the run must still end with status 0.
std::string Mgr(const std::string& input, const char* output, unsigned long long first_line) {
  const zk::batch::testing::ProgramRun run =
      RunProgram(ZK_ZKMGR100, {"--batch", "-", "--output", output, "--first-line", std::to_string(first_line),
                               "--accept-rejects", "--quiet"}, input);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// Builds the input afresh for each test, with one handle to price it. Line n starts at
// line_starts_[n - 1]; the tests use these offsets both to cut at line ends and to work out the
// first line number of a piece.
class BatchPieceTest : public ::testing::Test {
 protected:
  // Counts the generated lines only. The unfinished line added after them makes the total kLines +
  // 1, which is 12008.
  static constexpr std::uint64_t kLines = 12007;

  void SetUp() override {
    zk::tools::ClaimMix mix(11);
    std::string line;
    for (std::uint64_t i = 1; i <= kLines; ++i) {
      mix.NextLine(line, i, 97);
      if (i % 1009 == 0) line.assign(1, '\n');                     // empty
      if (i % 1013 == 0) {  // CRLF
        // The LF at the end is turned into the CR and a new LF follows it, so the line grows by
        // one byte.
        line.back() = '\r';
        line.push_back('\n');
      }
      if (i % 2003 == 0) line = std::string(70000, 'x') + "\n";    // longer than any buffer slot
      // Must come before the append: the size so far is the offset at which this line begins.
      line_starts_.push_back(input_.size());
      input_ += line;
    }
    input_ += "0";  // a last line without its LF
    line_starts_.push_back(input_.size() - 1);
    pricer_ = zk_pricer_new();
    ASSERT_NE(pricer_, nullptr);
  }
  void TearDown() override { zk_pricer_free(pricer_); }

  // Cut points at line starts, at random, from the first line to the end.
  std::vector<std::size_t> Cuts(unsigned seed, int pieces) const {
    std::mt19937 random(seed);
    std::vector<std::size_t> cuts = {0, input_.size()};
    // Index 0 is left out because offset 0 is a cut already. The last index is allowed, so a piece
    // may be just the unfinished line.
    std::uniform_int_distribution<std::size_t> pick(1, line_starts_.size() - 1);
    for (int i = 1; i < pieces; ++i) cuts.push_back(line_starts_[pick(random)]);
    std::sort(cuts.begin(), cuts.end());
    // Two equal picks would give an empty piece. Dropping them means the result can hold fewer
    // pieces than asked for, so callers go by the size of the vector.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
  }
  unsigned long long LineAt(std::size_t offset) const {
    return static_cast<unsigned long long>(
        std::lower_bound(line_starts_.begin(), line_starts_.end(), offset) - line_starts_.begin() + 1);
  }

  std::string input_;
  std::vector<std::size_t> line_starts_;
  zk_pricer* pricer_ = nullptr;
};

TEST_F(BatchPieceTest, PiecesAtRandomCutsGiveTheBatchModesBytes) {
  for (const auto& [output, name] : {std::pair{ZK_BATCH_OUTPUT_RECORDS, "records"}, {ZK_BATCH_OUTPUT_CSV, "csv"}}) {
    SCOPED_TRACE(name);
    const std::string whole = Mgr(input_, name, 1);
    const PieceResult all = PricePiece(pricer_, input_, 1, output);
    ASSERT_EQ(all.status, ZK_STATUS_OK);
    EXPECT_EQ(all.out, whole);
    // The line without an LF counts as a line too.
    EXPECT_EQ(all.counts.lines, kLines + 1);
    EXPECT_EQ(all.counts.claims + all.counts.rejected, all.counts.lines);
    EXPECT_EQ(all.counts.rejected_wrong_length + all.counts.rejected_bad_byte, all.counts.rejected);
    // The lower bounds on rejected and paid lines make sure the mix exercises both outcomes, so
    // that equal outputs mean something.
    EXPECT_GT(all.counts.rejected, 100u);
    EXPECT_GT(all.counts.paid, 0u);
    EXPECT_GT(all.counts.paid_cents, 0u);
    for (unsigned seed = 1; seed <= 3; ++seed) {
      const std::vector<std::size_t> cuts = Cuts(seed, 7);
      std::string joined;
      zk_batch_counts sum{};
      for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const std::string piece = input_.substr(cuts[i], cuts[i + 1] - cuts[i]);
        const PieceResult r = PricePiece(pricer_, piece, LineAt(cuts[i]), output);
        ASSERT_EQ(r.status, ZK_STATUS_OK);
        if (i == 1) {
          EXPECT_EQ(r.out, Mgr(piece, name, LineAt(cuts[i])));
        }
        joined += r.out;
        sum.lines += r.counts.lines;
        sum.rejected += r.counts.rejected;
        sum.paid += r.counts.paid;
        sum.paid_cents += r.counts.paid_cents;
      }
      // Holds only if each piece numbers its lines from where the piece before it stopped, and if
      // nothing is added at the start or end of a piece.
      EXPECT_EQ(joined, whole) << "seed " << seed;
      EXPECT_EQ(sum.lines, all.counts.lines);
      EXPECT_EQ(sum.rejected, all.counts.rejected);
      EXPECT_EQ(sum.paid, all.counts.paid);
      EXPECT_EQ(sum.paid_cents, all.counts.paid_cents);
    }
  }
}

TEST_F(BatchPieceTest, HandlesOnThreadsAtOnceGiveTheSameBytes) {
  const std::vector<std::size_t> cuts = Cuts(9, 8);
  // Sized before the threads start, so each thread writes its own element and the vector does not
  // move under them.
  std::vector<std::string> outs(cuts.size() - 1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
    threads.emplace_back([&, i] {
      // Each thread makes and frees its own handle; the fixture's handle is used only after the
      // join.
      zk_pricer* p = zk_pricer_new();
      outs[i] = PricePiece(p, input_.substr(cuts[i], cuts[i + 1] - cuts[i]), LineAt(cuts[i]),
                           ZK_BATCH_OUTPUT_RECORDS).out;
      zk_pricer_free(p);
    });
  for (std::thread& t : threads) t.join();
  std::string joined;
  for (const std::string& o : outs) joined += o;
  EXPECT_EQ(joined, PricePiece(pricer_, input_, 1, ZK_BATCH_OUTPUT_RECORDS).out);
}

TEST_F(BatchPieceTest, APieceAfterTheFirstOnAThreadAllocatesNothing) {
  const std::string piece = input_.substr(0, line_starts_[5000]);
  // The output room is taken up front and the library is called directly, because PricePiece
  // allocates a string of its own and would upset the count.
  std::string out(piece.size() * 3, '\0');
  size_t bytes = 0;
  zk_batch_counts counts{};
  for (int output : {ZK_BATCH_OUTPUT_RECORDS, ZK_BATCH_OUTPUT_CSV}) {
    // The first call for each output form may allocate its working memory; only the second,
    // identical call is measured.
    ASSERT_EQ(zk_batch_price_piece(pricer_, piece.data(), piece.size(), 1, output, out.data(), out.size(), &bytes,
                                   &counts),
              ZK_STATUS_OK);
    const std::uint64_t before = zk::testing::AllocationCount();
    ASSERT_EQ(zk_batch_price_piece(pricer_, piece.data(), piece.size(), 1, output, out.data(), out.size(), &bytes,
                                   &counts),
              ZK_STATUS_OK);
    EXPECT_EQ(zk::testing::AllocationCount(), before) << "output " << output;
    EXPECT_EQ(counts.lines, 5000u);
  }
}

TEST_F(BatchPieceTest, AnOutputTooLargeSaysWhatItTakes) {
  const std::string piece = input_.substr(0, line_starts_[100]);
  const PieceResult want = PricePiece(pricer_, piece, 1, ZK_BATCH_OUTPUT_CSV);
  ASSERT_EQ(want.status, ZK_STATUS_OK);
  // One byte short of what is needed, the tightest case that must be refused.
  std::string small(want.out.size() - 1, '\0');
  size_t bytes = 0;
  zk_batch_counts counts{};
  EXPECT_EQ(zk_batch_price_piece(pricer_, piece.data(), piece.size(), 1, ZK_BATCH_OUTPUT_CSV, small.data(),
                                 small.size(), &bytes, &counts),
            ZK_STATUS_OUTPUT_FULL);
  EXPECT_EQ(bytes, want.out.size());
  EXPECT_EQ(counts.lines, 100u);
  // A null buffer is accepted when the room is 0, so a caller can ask for the size first. With
  // room above 0 it is a bad argument, as BadArgumentsTouchNothing checks.
  EXPECT_EQ(zk_batch_price_piece(pricer_, piece.data(), piece.size(), 1, ZK_BATCH_OUTPUT_CSV, nullptr, 0, &bytes,
                                 &counts),
            ZK_STATUS_OUTPUT_FULL);
  EXPECT_EQ(bytes, want.out.size());
  // No lines: no output.
  EXPECT_EQ(zk_batch_price_piece(pricer_, nullptr, 0, 1, ZK_BATCH_OUTPUT_RECORDS, nullptr, 0, &bytes, &counts),
            ZK_STATUS_OK);
  // bytes still held the size from the call before, so the 0 shows that the call wrote it.
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(counts.lines, 0u);
}

// The output goes into the caller's buffer in place while a group's room
// is left there, and is copied in after: either way the bytes are the
// same, and nothing is written past the room given, also when the output
// does not fit (groups of many short lines fill the working buffer).
TEST_F(BatchPieceTest, AnyRoomGivesTheSameBytesAndNothingPastIt) {
  constexpr std::size_t kGuard = 4096;
  // The first LF ends the fixture's unfinished line and the other 19999 are empty lines, 32007
  // lines in all.
  const std::string lines = input_ + std::string(20000, '\n');
  for (int output : {ZK_BATCH_OUTPUT_RECORDS, ZK_BATCH_OUTPUT_CSV}) {
    const PieceResult want = PricePiece(pricer_, lines, 1, output);
    ASSERT_EQ(want.status, ZK_STATUS_OK);
    const std::size_t size = want.out.size();
    // One byte short, an exact fit, and 16 MiB to spare.
    for (std::size_t room : {size - 1, size, size + (std::size_t{16} << 20)}) {
      // The guard behind the room is filled with a known byte, and the library is told of room
      // only, so a write past it shows up in the search below.
      std::string out(room + kGuard, '\x5a');
      size_t bytes = 0;
      zk_batch_counts counts{};
      EXPECT_EQ(zk_batch_price_piece(pricer_, lines.data(), lines.size(), 1, output, out.data(), room, &bytes,
                                     &counts),
                room < size ? ZK_STATUS_OUTPUT_FULL : ZK_STATUS_OK);
      EXPECT_EQ(bytes, size);
      // When the output does not fit, only its size, the line count and the guard are checked, not
      // the bytes that were written.
      if (room >= size) {
        EXPECT_TRUE(out.compare(0, size, want.out) == 0) << "output " << output << ", room " << room;
      }
      EXPECT_EQ(out.find_first_not_of('\x5a', room), std::string::npos) << "output " << output << ", room " << room;
      EXPECT_EQ(counts.lines, want.counts.lines);
    }
  }
}

// Pieces a few bytes past a multiple of the library's own read size (the
// size a caller cutting at 512 KiB gives), each from a buffer of exactly its
// size, give the batch mode's bytes: the lines are read where they lie
// without reading past them.
TEST_F(BatchPieceTest, PiecesJustPastTheReadSizeGiveTheBatchModesBytes) {
  struct Case {
    std::size_t blocks, past;
    const char* end;  // of the last line: a CR that ends the input is looked past
  };
  for (const Case& c : {Case{1, 1, "\n"}, Case{1, 127, "\r"}, Case{1, 128, "\r\n"}, Case{3, 4000, "\n"}}) {
    // The sizes come to 524289, 524415, 524416 and 1576864 bytes.
    const std::size_t blocks = c.blocks, past = c.past;
    // The fixture's lines, over and over, then a rejected line to make it up.
    const std::size_t want = (std::size_t{1} << 19) * blocks + past;
    std::string cut;
    // Stops once a record and 3 bytes more no longer fit. The index wraps before the unfinished
    // last line, which has no following start to take its length from.
    for (std::size_t i = 0; cut.size() + ZK_BILL_RECORD_SIZE + 3 <= want; i = (i + 1) % (line_starts_.size() - 1)) {
      const std::size_t length = line_starts_[i + 1] - line_starts_[i];
      // A line that is too long for the rest is passed over. The 2 bytes kept free are what the
      // longest ending, CR and LF, takes, so the count of filler bytes below cannot go under zero.
      if (cut.size() + length + 2 <= want) cut.append(input_, line_starts_[i], length);
    }
    cut += std::string(want - cut.size() - std::strlen(c.end), 'y') + c.end;
    ASSERT_EQ(cut.size(), want);
    // A std::string keeps a NUL behind its bytes, which could hide a read one past the end; the
    // vector has no such byte.
    const std::vector<char> exact(cut.begin(), cut.end());
    for (auto [output, name] : {std::pair{ZK_BATCH_OUTPUT_RECORDS, "records"}, std::pair{ZK_BATCH_OUTPUT_CSV, "csv"}}) {
      std::string out(cut.size() * 4 + 4096, '\0');
      size_t bytes = 0;
      zk_batch_counts counts{};
      ASSERT_EQ(zk_batch_price_piece(pricer_, exact.data(), exact.size(), 7, output, out.data(), out.size(), &bytes,
                                     &counts),
                ZK_STATUS_OK);
      out.resize(bytes);
      EXPECT_EQ(out, Mgr(cut, name, 7)) << name << ", " << past << " bytes past";
    }
  }
}

TEST_F(BatchPieceTest, LinesPastTheLastLineNumberAreNotRead) {
  const std::string piece = input_.substr(0, line_starts_[3]);
  // The three lines would be numbered ZK_BATCH_MAX_LINE - 1, ZK_BATCH_MAX_LINE and one more. The
  // third is left out without an error, so the output equals that of the first two lines alone.
  const PieceResult r = PricePiece(pricer_, piece, ZK_BATCH_MAX_LINE - 1, ZK_BATCH_OUTPUT_RECORDS);
  EXPECT_EQ(r.status, ZK_STATUS_OK);
  EXPECT_EQ(r.counts.lines, 2u);
  EXPECT_EQ(r.out, PricePiece(pricer_, input_.substr(0, line_starts_[2]), ZK_BATCH_MAX_LINE - 1,
                              ZK_BATCH_OUTPUT_RECORDS).out);
}

TEST_F(BatchPieceTest, BadArgumentsTouchNothing) {
  char out[300];
  const char* line = input_.data();
  // 77 here and 5 in counts.lines are marks that a refused call must leave as they are.
  size_t bytes = 77;
  zk_batch_counts counts{};
  counts.lines = 5;
  // Each row spoils one argument and keeps the others valid, so a refusal can be put down to that
  // argument. The line numbers 0 and ZK_BATCH_MAX_LINE + 1 lie just outside the accepted range.
  struct Case {
    zk_pricer* p;
    const char* lines;
    unsigned long long first_line;
    int output;
    char* out;
    size_t* bytes;
    zk_batch_counts* counts;
  } cases[] = {
      {nullptr, line, 1, ZK_BATCH_OUTPUT_RECORDS, out, &bytes, &counts},
      {pricer_, nullptr, 1, ZK_BATCH_OUTPUT_RECORDS, out, &bytes, &counts},
      {pricer_, line, 0, ZK_BATCH_OUTPUT_RECORDS, out, &bytes, &counts},
      {pricer_, line, ZK_BATCH_MAX_LINE + 1, ZK_BATCH_OUTPUT_RECORDS, out, &bytes, &counts},
      {pricer_, line, 1, 2, out, &bytes, &counts},
      {pricer_, line, 1, -1, out, &bytes, &counts},
      {pricer_, line, 1, ZK_BATCH_OUTPUT_RECORDS, nullptr, &bytes, &counts},
      {pricer_, line, 1, ZK_BATCH_OUTPUT_RECORDS, out, nullptr, &counts},
      {pricer_, line, 1, ZK_BATCH_OUTPUT_RECORDS, out, &bytes, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zk_batch_price_piece(c.p, c.lines, 124, c.first_line, c.output, c.out, sizeof out, c.bytes, c.counts),
              ZK_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(bytes, 77u);
    EXPECT_EQ(counts.lines, 5u);
  }
}

}  // namespace
