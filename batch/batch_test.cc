// The batch run end to end over the stand-in pricer: outputs at their
// places, counts, exit status, thread counts, failures, and the streaming
// contract of the program.
#include "batch/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/pipeline.h"
#include "batch/report_layout.h"
#include "test_support/program_run.h"
#include "test_support/test_engine.h"

namespace zk::batch {
namespace {

namespace fs = std::filesystem;

// Any name but csv gives kRecords. The tests loop over the names because the same text also goes
// on the command line and into failure messages.
MachineFormat FormatNamed(std::string_view name) {
  return name == "csv" ? MachineFormat::kCsv : MachineFormat::kRecords;
}
using testing::TestClaim;

// A file that cannot be opened reads as an empty string, not as a failure, so a test that cares
// whether the file is there asks the file system. On a named pipe this returns once the writer has
// closed it.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Opening for output truncates, so a second call with the same path leaves only the new bytes.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A final line end adds no extra line, and a last line without one still counts: "a\nb" and
// "a\nb\n" both give two lines, "\n" gives one empty line, and empty text gives none. A CR before
// the LF stays in the line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A claim whose height (and so its payment) tells its line number apart.
std::string NumberedClaim(std::uint64_t n, std::string_view provider = "41") {
  char height[10];
  std::snprintf(height, sizeof height, "%09llu", static_cast<unsigned long long>(n % 1000000000));
  return TestClaim(provider, height);
}

// What a line of the mixed input is.
enum class Kind { kClaim, kShort, kLong, kEmpty, kTab, kHigh, kNul, kUnpaid };

// Each rejected kind is a good claim with a single fault, so the reason reported can only come
// from that fault. Indexes here count from 0 while the reasons count positions from 1: the tab at
// claim[40] is reported at position 41.
std::string LineOf(Kind kind, std::uint64_t n) {
  std::string claim = NumberedClaim(n);
  switch (kind) {
    case Kind::kClaim: return claim;
    case Kind::kShort: return claim.substr(0, 98);
    case Kind::kLong: return claim + "X";
    case Kind::kEmpty: return "";
    case Kind::kTab: claim[40] = '\t'; return claim;
    case Kind::kHigh: claim[5] = '\xC3'; return claim;
    case Kind::kNul: claim[0] = '\0'; return claim;
    case Kind::kUnpaid: return NumberedClaim(n, "99");
  }
  return claim;
}

// n lines; every 97th line rejected for one reason or another, every 13th
// not paid.
std::string MixedInput(std::uint64_t n, std::vector<Kind>* kinds = nullptr) {
  static constexpr Kind kBad[] = {Kind::kShort, Kind::kLong, Kind::kEmpty, Kind::kTab, Kind::kHigh, Kind::kNul};
  std::string input;
  for (std::uint64_t i = 1; i <= n; ++i) {
    // Rejection is tested first, so a line divisible by both 97 and 13, such as 1261, is a reject
    // and not an unpaid claim. MixedInputPaid and the counts in the tests rely on the same order.
    Kind kind = i % 97 == 0 ? kBad[(i / 97) % 6] : i % 13 == 0 ? Kind::kUnpaid : Kind::kClaim;
    // Kinds are appended and the vector is not cleared, so entry i - 1 describes line i only for
    // the first input built into it.
    if (kinds) kinds->push_back(kind);
    input += LineOf(kind, i) + "\n";
  }
  return input;
}

// Runs batches inside the test process over files in a directory of its own. Options writes the
// input and gives settings that make a good run, the test changes what it is about, Run performs
// it and keeps the diagnostics, and Report and DetailLines read the result back. GoogleTest makes
// a new fixture for each test, so files and engine are not shared between tests, but they are
// shared by the runs within one.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/zk_batch_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  BatchOptions Options(const std::string& input_bytes) {
    // Each call replaces in.txt, so options from an earlier call then read the new input.
    WriteFile(dir_ / "in.txt", input_bytes);
    BatchOptions o;
    o.input = (dir_ / "in.txt").string();
    o.report = (dir_ / "report.txt").string();
    // A fixed date keeps the report headings, and so the bytes compared between runs, independent
    // of the day the test runs.
    o.run_date = "2024-05-01";
    o.threads = 1;
    return o;
  }
  // Runs in this process; the summary and errors go to diag_.
  int Run(const BatchOptions& o) {
    const fs::path diag_path = dir_ / "diag.txt";
    // The diagnostics go to a regular file, which is no terminal, so no progress bar is drawn.
    // O_TRUNC makes diag_ hold this run alone, even when a test calls Run several times.
    const int fd = open(diag_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int status = RunBatch(o, engine_, fd);
    close(fd);
    diag_ = ReadFile(diag_path);
    return status;
  }
  std::string Report() { return ReadFile(dir_ / "report.txt"); }
  // The report's detail lines: neither headings nor totals.
  std::vector<std::string> DetailLines() {
    // Gathers the detail lines page by page, so that element i - 1 of the result is the report's
    // line for input line i. The report must hold complete headings.
    const std::vector<std::string> all = SplitLines(Report());
    std::vector<std::string> details;
    // Detail pages before the last one are full, so headings recur every kPageLines lines. Column
    // 0 of a line is the print control character, which is why the column text is compared from
    // column 1.
    for (std::size_t i = 0; i < all.size(); i += kPageLines) {
      // Detail pages have the claim columns; the totals pages come last.
      if (all[i + 3].substr(1, 11) != "       LINE") break;
      for (std::size_t j = i + kHeadingLines; j < all.size() && j < i + kPageLines; ++j) {
        // The last detail page may be short; a 1 in the control column then marks the start of the
        // page after it.
        if (all[j][0] == '1') break;
        details.push_back(all[j]);
      }
    }
    return details;
  }

  // Made in SetUp and removed with its contents in TearDown; the files of a test live below it.
  fs::path dir_;
  testing::TestEngine engine_;
  // What the latest Run wrote to its diagnostics: the summary line or the error, and empty after a
  // quiet run that succeeds.
  std::string diag_;
};

TEST_F(BatchTest, BadLinesAppearAtTheirPlaceInEveryOutput) {
  const std::uint64_t n = 400;
  std::vector<Kind> kinds;
  for (const char* format : {"records", "csv"}) {
    // The second format appends the same 400 kinds again; the input is identical, so the first 400
    // entries serve both passes.
    BatchOptions o = Options(MixedInput(n, &kinds));
    o.machine = FormatNamed(format);
    o.machine_file = (dir_ / "machine.txt").string();
    Run(o);
    const std::vector<std::string> details = DetailLines();
    const std::vector<std::string> machine = SplitLines(ReadFile(dir_ / "machine.txt"));
    ASSERT_EQ(details.size(), n) << format;
    ASSERT_EQ(machine.size(), n) << format;
    for (std::uint64_t i = 1; i <= n; ++i) {
      // An unpaid claim is still a claim record: it is priced with another return code, and must
      // not show as rejected.
      const bool bad = kinds[i - 1] != Kind::kClaim && kinds[i - 1] != Kind::kUnpaid;
      const std::string& report_line = details[i - 1];
      const std::string& out_line = machine[i - 1];
      char number[16];
      std::snprintf(number, sizeof number, "%11llu", static_cast<unsigned long long>(i));
      EXPECT_EQ(report_line.substr(1, 11), number);
      // Comparing the two truth values checks both directions: a bad line must carry the mark, and
      // a good line must not.
      EXPECT_EQ(report_line.substr(13, 14) == "*** REJECTED: ", bad) << "line " << i;
      if (std::string(format) == "records") {
        EXPECT_EQ(out_line.size(), kRecordsLineLen);
        EXPECT_EQ(out_line.substr(ZK_BILL_RECORD_SIZE, 2) == "**", bad) << "line " << i;
        if (bad) {
          EXPECT_EQ(out_line.substr(ZK_BILL_RECORD_SIZE + 2, 6 + std::to_string(i).size() + 1),
                    " LINE " + std::to_string(i) + " ");
        } else {
          // A priced record carries its claim, and the height in it equals the line number, so a
          // record at the wrong place is noticed.
          EXPECT_EQ(out_line.substr(ZK_BILL_HEIGHT_OFF, 9), NumberedClaim(i).substr(ZK_BILL_HEIGHT_OFF, 9));
        }
      } else {
        EXPECT_EQ(out_line.substr(0, std::to_string(i).size() + 1), std::to_string(i) + ",");
        EXPECT_EQ(out_line.find(",rejected,") != std::string::npos, bad) << "line " << i;
      }
    }
  }
}

TEST_F(BatchTest, RejectReasonsNameTheFault) {
  BatchOptions o = Options(LineOf(Kind::kShort, 1) + "\n" + LineOf(Kind::kTab, 2) + "\n" +
                           LineOf(Kind::kHigh, 3) + "\r\n" + LineOf(Kind::kNul, 4) + "\n" + "\n" +
                           LineOf(Kind::kClaim, 6) + "\r\n");
  Run(o);
  const std::vector<std::string> d = DetailLines();
  ASSERT_EQ(d.size(), 6u);
  auto reason = [](const std::string& line) {
    // The reason starts at column 27, after the control column, the 11-digit number, a blank and
    // the 14 characters of the mark. From 27 through end that is end - 26 characters, and the
    // padding blanks are left off.
    const std::size_t end = line.find_last_not_of(' ');
    return line.substr(27, end - 26);
  };
  EXPECT_EQ(reason(d[0]), "wrong length: 98 characters, a claim record has 123");
  EXPECT_EQ(reason(d[1]), "byte 0x09 at position 41 cannot be in a claim record");
  EXPECT_EQ(reason(d[2]), "byte 0xC3 at position 6 cannot be in a claim record");
  EXPECT_EQ(reason(d[3]), "byte 0x00 at position 1 cannot be in a claim record");
  EXPECT_EQ(reason(d[4]), "wrong length: 0 characters, a claim record has 123");
  EXPECT_EQ(d[5].substr(85, 2), "00") << "a CR LF line is a claim record";
}

// One input with the exit status it must give. The cases keep a rejected line, which changes the
// status, apart from an unpaid claim, which does not.
struct ExitCase {
  // GoogleTest makes this part of the test's name, so it has to be unique within the suite and
  // free of blanks and punctuation.
  const char* name;
  std::string input;
  bool accept_rejects;
  int status;
};

class BatchExitTest : public BatchTest, public ::testing::WithParamInterface<ExitCase> {};

// The status is the whole check here; the places and reasons of rejected lines are covered by the
// tests above.
TEST_P(BatchExitTest, ExitStatusTellsWhetherALineWasRejected) {
  BatchOptions o = Options(GetParam().input);
  o.accept_rejects = GetParam().accept_rejects;
  EXPECT_EQ(Run(o), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BatchExitTest,
    ::testing::Values(ExitCase{"EmptyInput", "", false, kExitAllRead},
                      ExitCase{"AllClaims", MixedInput(50), false, kExitAllRead},
                      ExitCase{"UnpaidClaimsAreNotRejects", NumberedClaim(1, "99") + "\n", false, kExitAllRead},
                      ExitCase{"OneRejectedLine", MixedInput(100), false, kExitRejected},
                      ExitCase{"OnlyAnEmptyLine", "\n", false, kExitRejected},
                      ExitCase{"RejectsAccepted", MixedInput(100), true, kExitAllRead}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// What the first n lines of MixedInput pay in all, as the totals show it.
std::string MixedInputPaid(std::uint64_t n) {
  // Line i pays i cents unless it is rejected or unpaid. For n = 300 the full sum is 45150; taking
  // off 582 for the three rejects and 3588 for the 23 multiples of 13 leaves 40980 cents, shown as
  // 409.80.
  std::uint64_t paid_cents = 0;
  for (std::uint64_t i = 1; i <= n; ++i)
    if (i % 97 != 0 && i % 13 != 0) paid_cents += i;
  char total[32];
  std::snprintf(total, sizeof total, "%llu.%02llu", static_cast<unsigned long long>(paid_cents / 100),
                static_cast<unsigned long long>(paid_cents % 100));
  return total;
}

TEST_F(BatchTest, CountsInTotalsAndSummaryAddUp) {
  // 300 lines: 3 rejected (97, 194, 291), not paid every 13th but those.
  BatchOptions o = Options(MixedInput(300));
  EXPECT_EQ(Run(o), kExitRejected);
  std::uint64_t unpaid = 0;
  // The comparison adds 0 or 1. It counts 23 unpaid claims among the 300 lines, which leaves 297 -
  // 23 = 274 paid.
  for (std::uint64_t i = 1; i <= 300; ++i) unpaid += i % 97 != 0 && i % 13 == 0;
  const std::uint64_t paid = 297 - unpaid;
  const std::string total = MixedInputPaid(300);
  EXPECT_NE(diag_.find("batch: 300 lines: 297 claims priced (" + std::to_string(paid) + " paid, " +
                       std::to_string(unpaid) + " not paid), 3 lines rejected; total paid " + total),
            std::string::npos)
      << diag_;
  // Standard error is not a terminal here: the summary and no bar.
  EXPECT_EQ(std::count(diag_.begin(), diag_.end(), '\n'), 1);
  EXPECT_EQ(diag_.find('\r'), std::string::npos);
  const std::string report = Report();
  EXPECT_NE(report.find("LINES REJECTED: WRONG LENGTH"), std::string::npos);
  for (const std::string& line : SplitLines(report)) {
    if (line.compare(0, 15, " 00 CLAIM-PAID ") == 0) {
      // The count stands right-aligned in 14 columns: 274 comes after 11 blanks.
      EXPECT_EQ(line.substr(94, 14), std::string(14 - std::to_string(paid).size(), ' ') + std::to_string(paid));
      // The amount ends the 133-column line. For 409.80 the text is taken from column 127 to the
      // end, so anything after the amount would fail the comparison too.
      EXPECT_EQ(line.substr(133 - total.size()), total);
    }
  }
}

TEST_F(BatchTest, WhatIsPaidIsSummedWhereverItIsShown) {
  // In the report of a quiet run, and in the summary line of a run with
  // no report (a quiet run without one shows it nowhere).
  const std::string total = MixedInputPaid(300);
  BatchOptions o = Options(MixedInput(300));
  o.quiet = true;
  EXPECT_EQ(Run(o), kExitRejected);
  std::size_t shown = 0;
  for (const std::string& line : SplitLines(Report()))
    if (line.compare(0, 15, " 00 CLAIM-PAID ") == 0) shown += line.substr(133 - total.size()) == total;
  EXPECT_EQ(shown, 1u) << Report();
  o.quiet = false;
  // Without a report the summary line is the one place left that shows the total, so the sum must
  // be kept for its sake.
  o.report.clear();
  o.machine = MachineFormat::kRecords;
  o.machine_file = (dir_ / "records.txt").string();
  EXPECT_EQ(Run(o), kExitRejected);
  // The semicolon pins the end of the amount, so a longer number that merely begins with these
  // digits does not match.
  EXPECT_NE(diag_.find("3 lines rejected; total paid " + total + ";"), std::string::npos) << diag_;
  // Nothing shows the total now, and the tally may leave it out. The reject count still has to be
  // kept, because the exit status depends on it.
  o.quiet = true;
  EXPECT_EQ(Run(o), kExitRejected) << "the rejects are counted all the same";
  EXPECT_EQ(diag_, "");
}

TEST_F(BatchTest, QuietRunSaysNothing) {
  BatchOptions o = Options(MixedInput(10));
  o.quiet = true;
  EXPECT_EQ(Run(o), kExitAllRead);
  EXPECT_EQ(diag_, "");
}

TEST_F(BatchTest, AnyThreadCountGivesTheBytesOfOneThread) {
  // Several chunks, rejects scattered across chunk boundaries.
  const std::string input = MixedInput(3 * kChunkLines + 1234);
  for (const char* format : {"records", "csv"}) {
    std::string report_1, machine_1;
    for (int threads : {1, 2, 3, 8}) {
      BatchOptions o = Options(input);
      o.threads = threads;
      o.machine = FormatNamed(format);
      // The header belongs to CSV alone, so only that format gets the extra line counted in the
      // size check below.
      o.header = std::string(format) == "csv";
      o.machine_file = (dir_ / "machine.txt").string();
      EXPECT_EQ(Run(o), kExitRejected);
      const std::string report = Report(), machine = ReadFile(dir_ / "machine.txt");
      // The single-threaded run comes first and becomes the reference for the other thread counts,
      // separately for each format.
      if (threads == 1) {
        report_1 = report;
        machine_1 = machine;
        EXPECT_EQ(SplitLines(machine).size(), 3 * kChunkLines + 1234 + (o.header ? 1 : 0));
        continue;
      }
      // The texts are compared inside EXPECT_TRUE because EXPECT_EQ would print thousands of lines
      // when they differ.
      EXPECT_TRUE(report == report_1) << threads << " threads, " << format;
      EXPECT_TRUE(machine == machine_1) << threads << " threads, " << format;
    }
  }
  // The engine belongs to the fixture and serves every run of this test, so the requirement is a
  // sum over thread counts: at least 14 pricers.
  EXPECT_GE(engine_.pricers_made(), 1 + 2 + 3 + 8) << "every thread prices with a pricer of its own";
}

TEST_F(BatchTest, PiecesEndingAnywhereGiveTheBytesOfOneThread) {
  // Claim records with LF (124 bytes) and CR LF (125) line ends, rejects,
  // a long line and a last line without its line end. Pieces of 1 to 5
  // bytes end at every offset of every line; pieces of 123 to 129 bytes
  // move their end by a few bytes from one line to the next, so they too
  // cut the records, and a CR LF pair, at every offset.
  std::string input;
  std::vector<Kind> kinds;
  const std::string mixed = MixedInput(400, &kinds);
  std::uint64_t n = 0;
  for (const std::string& line : SplitLines(mixed)) {
    ++n;
    input += n == 150 ? std::string(1000, 'x') : line;
    input += n % 3 == 0 ? "\r\n" : "\n";
  }
  input.pop_back();  // no final line end
  for (const char* format : {"records", "csv"}) {
    std::string report_1, machine_1;
    bool first = true;
    // Size 0 comes first because it means the normal piece size, and that run supplies the bytes
    // the small pieces must reproduce.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                              std::size_t{123}, std::size_t{124}, std::size_t{125}, std::size_t{126},
                              std::size_t{127}, std::size_t{128}, std::size_t{129}, std::size_t{4093}}) {
      for (int threads : {1, 8}) {
        if (first && threads != 1) continue;
        BatchOptions o = Options(input);
        o.threads = threads;
        o.piece_bytes = piece;
        o.machine = FormatNamed(format);
        o.machine_file = (dir_ / "machine.txt").string();
        EXPECT_EQ(Run(o), kExitRejected);
        const std::string report = Report(), machine = ReadFile(dir_ / "machine.txt");
        if (first) {
          // One thread, whole pieces: the lines as written.
          report_1 = report;
          machine_1 = machine;
          first = false;
          const std::vector<std::string> lines = SplitLines(machine);
          ASSERT_EQ(lines.size(), 400u);
          // CSV lines begin with their number and record lines do not. That the 400th line is
          // there at all shows that the unterminated last line was processed.
          EXPECT_EQ(lines[399].rfind("400,", 0) == 0, std::string(format) == "csv") << lines[399];
          continue;
        }
        EXPECT_TRUE(report == report_1) << threads << " threads, pieces of " << piece << ", " << format;
        EXPECT_TRUE(machine == machine_1) << threads << " threads, pieces of " << piece << ", " << format;
      }
    }
  }
}

TEST_F(BatchTest, PieceOfManyShortLinesIsHandedOnInGroups) {
  // More lines in one piece than a worker formats at once: empty lines,
  // with claims among them; the output must still be whole and in order.
  std::string input;
  const std::uint64_t lines = 3 * kChunkLines + 7;
  // Nearly all lines are a single byte, so several chunks' worth of lines fit into one piece.
  // Every thousandth line is a claim, which would show a shift in the order.
  for (std::uint64_t i = 1; i <= lines; ++i) input += (i % 1000 == 0 ? NumberedClaim(i) : "") + "\n";
  // The test is about one piece holding many lines; if the input outgrew a piece, the runs below
  // would no longer exercise that.
  ASSERT_LT(input.size(), kPieceBytes);
  std::string report_1, machine_1;
  // The 64-byte run is the reference: so small a piece cannot hold more lines than a chunk. The
  // other two runs take the whole input as one piece, with one worker and with four.
  for (auto [threads, piece] : {std::pair{1, std::size_t{64}}, std::pair{1, std::size_t{0}}, std::pair{4, std::size_t{0}}}) {
    BatchOptions o = Options(input);
    o.threads = threads;
    o.piece_bytes = piece;
    o.machine = MachineFormat::kCsv;
    o.machine_file = (dir_ / "machine.txt").string();
    EXPECT_EQ(Run(o), kExitRejected);
    const std::string report = Report(), machine = ReadFile(dir_ / "machine.txt");
    if (report_1.empty()) {
      report_1 = report;
      machine_1 = machine;
      const std::vector<std::string> out = SplitLines(machine);
      ASSERT_EQ(out.size(), lines);
      EXPECT_EQ(out[999].rfind("1000,priced,", 0), 0u);
      EXPECT_EQ(out[lines - 1].rfind(std::to_string(lines) + ",rejected,", 0), 0u);
      continue;
    }
    EXPECT_TRUE(report == report_1) << threads << " threads, pieces of " << piece;
    EXPECT_TRUE(machine == machine_1) << threads << " threads, pieces of " << piece;
  }
}

TEST_F(BatchTest, CsvHeaderOnlyWhenAsked) {
  for (bool header : {false, true}) {
    BatchOptions o = Options(MixedInput(3));
    o.machine = MachineFormat::kCsv;
    o.header = header;
    o.machine_file = (dir_ / "machine.txt").string();
    EXPECT_EQ(Run(o), kExitAllRead);
    const std::vector<std::string> lines = SplitLines(ReadFile(dir_ / "machine.txt"));
    ASSERT_EQ(lines.size(), header ? 4u : 3u);
    EXPECT_EQ(lines[0].rfind("line,status,reason,bill_cond_code", 0) == 0, header);
    // The header is not an input line, so the first claim keeps number 1 with or without it.
    EXPECT_EQ(lines[header ? 1 : 0].rfind("1,priced,", 0), 0u);
  }
}

TEST_F(BatchTest, OutputOnlyMeansNoReport) {
  BatchOptions o = Options(MixedInput(3));
  // An empty report together with a machine format is the combination ResolveBatch leaves without
  // a report; with no machine format an empty report would turn into standard output.
  o.report.clear();
  o.machine = MachineFormat::kRecords;
  o.machine_file = (dir_ / "machine.txt").string();
  EXPECT_EQ(Run(o), kExitAllRead);
  EXPECT_FALSE(fs::exists(dir_ / "report.txt"));
  EXPECT_EQ(SplitLines(ReadFile(dir_ / "machine.txt")).size(), 3u);
}

TEST_F(BatchTest, BothOutputsMayGoToTheNullDevice) {
  BatchOptions o = Options(MixedInput(30));
  // Two outputs naming one regular file are refused (ReportAndOutputInOneFile below), but the null
  // device may be named for both.
  o.report = "/dev/null";
  o.machine = MachineFormat::kRecords;
  o.machine_file = "/dev/null";
  EXPECT_EQ(Run(o), kExitAllRead) << diag_;
}

TEST_F(BatchTest, OutputThroughALinkReplacesTheFileAndKeepsTheLink) {
  // The file is replaced whole; the link still names it; nothing partial
  // is left beside either.
  fs::create_directory(dir_ / "real");
  WriteFile(dir_ / "real" / "report.txt", "old\n");
  fs::create_symlink(dir_ / "real" / "report.txt", dir_ / "link.txt");
  BatchOptions o = Options(MixedInput(30));
  EXPECT_EQ(Run(o), kExitAllRead) << diag_;
  // The same batch run to a plain path gives the bytes that must afterwards stand behind the link
  // in place of the old text.
  const std::string want = Report();
  o.report = (dir_ / "link.txt").string();
  EXPECT_EQ(Run(o), kExitAllRead) << diag_;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_TRUE(ReadFile(dir_ / "real" / "report.txt") == want);
  for (const fs::path& d : {dir_, dir_ / "real"})
    for (const auto& e : fs::directory_iterator(d))
      EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();
}

TEST_F(BatchTest, ReportIntoAPipeByName) {
  // A named pipe is written in order, like standard output.
  const fs::path fifo = dir_ / "report.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // This many lines makes several chunks, and four workers can finish them out of order, yet a
  // pipe takes bytes only in sequence.
  BatchOptions o = Options(MixedInput(3 * kChunkLines));
  o.report = fifo.string();
  o.threads = 4;
  std::string got;
  // The reader needs a thread of its own: opening a named pipe blocks until the other end is
  // opened too, and a full pipe blocks the writer until someone reads.
  std::thread reader([&] { got = ReadFile(fifo); });
  EXPECT_EQ(Run(o), kExitRejected) << diag_;
  // The reader finishes when the run closes its end of the pipe. Until the join, got still belongs
  // to that thread.
  reader.join();
  o.report = (dir_ / "report.txt").string();
  EXPECT_EQ(Run(o), kExitRejected);
  EXPECT_TRUE(got == Report());
}

// One way to spoil a run that would otherwise succeed, and a piece of the message it must produce.
struct FailCase {
  const char* name;
  // The directory is a parameter because the cases are built before SetUp has created it. The
  // function pointer also means the lambdas can capture nothing.
  void (*change)(BatchOptions&, const fs::path& dir);
  const char* says;
};

class BatchFailTest : public BatchTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(BatchFailTest, FailsWithStatus2AndSaysWhy) {
  // Twenty lines hold no reject, so without the change the run would exit with kExitAllRead, and a
  // status of 2 comes from the change alone.
  const std::string input = MixedInput(20);
  BatchOptions o = Options(input);
  GetParam().change(o, dir_);
  EXPECT_EQ(Run(o), kExitFailed);
  EXPECT_NE(diag_.find(GetParam().says), std::string::npos) << diag_;
  EXPECT_EQ(ReadFile(dir_ / "in.txt"), input) << "the input is never touched";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BatchFailTest,
    ::testing::Values(
        FailCase{"MissingInput", [](BatchOptions& o, const fs::path& d) { o.input = (d / "nothere").string(); },
                 "cannot open"},
        FailCase{"InputIsADirectory", [](BatchOptions& o, const fs::path& d) { o.input = d.string(); },
                 "is a directory"},
        FailCase{"ReportIsADirectory", [](BatchOptions& o, const fs::path& d) { o.report = d.string(); },
                 "Is a directory"},
        FailCase{"ReportIntoMissingDirectory",
                 [](BatchOptions& o, const fs::path& d) { o.report = (d / "no" / "r.txt").string(); },
                 "cannot create"},
        FailCase{"ReportOverTheInput", [](BatchOptions& o, const fs::path&) { o.report = o.input; },
                 "is the input file"},
        FailCase{"OutputOverTheInput",
                 [](BatchOptions& o, const fs::path&) {
                   o.machine = MachineFormat::kRecords;
                   // The report keeps its own path, so the check against the input has to cover
                   // the machine output separately.
                   o.machine_file = o.input;
                 },
                 "is the input file"},
        FailCase{"ReportOnAFullDevice", [](BatchOptions& o, const fs::path&) { o.report = "/dev/full"; },
                 "cannot write"},
        FailCase{"OutputOnAFullDevice",
                 [](BatchOptions& o, const fs::path&) {
                   o.machine = MachineFormat::kCsv;
                   // This device can be opened but refuses each write for lack of space, so the
                   // run fails while writing and not while opening.
                   o.machine_file = "/dev/full";
                 },
                 "cannot write"},
        FailCase{"BothOnStandardOutput",
                 [](BatchOptions& o, const fs::path&) {
                   o.report = "-";
                   // machine_file is still at its default, the dash, so both outputs now ask for
                   // standard output.
                   o.machine = MachineFormat::kRecords;
                 },
                 "cannot both go to standard output"},
        FailCase{"ReportAndOutputInOneFile",
                 [](BatchOptions& o, const fs::path& d) {
                   o.machine = MachineFormat::kRecords;
                   // The extra dot spells the report's path differently, so comparing the two path
                   // texts would not find the clash.
                   o.machine_file = (d / "." / "report.txt").string();
                 },
                 "cannot go to the same file"},
        FailCase{"NoInput", [](BatchOptions& o, const fs::path&) { o.input.clear(); }, "no input"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- The program on standard input and output, as a map step runs it.

using testing::ProgramRun;

// Starts the real program as a separate process. Unlike Run of the fixture, this passes through
// the command-line parser and uses real standard streams. piece sets how the input is cut up on
// its way in.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& input, std::size_t piece = 65536) {
  return testing::RunProgram(ZK_BATCH_TEST_PROGRAM, args, input, piece);
}

TEST(StreamingContract, OneLineOutPerLineInInOrderWithoutHeader) {
  std::vector<Kind> kinds;
  const std::uint64_t n = 2 * kChunkLines + 333;
  const std::string input = MixedInput(n, &kinds);
  for (const char* format : {"records", "csv"}) {
    // Odd pieces, so lines arrive split across reads.
    const ProgramRun run = RunProgram({"--batch", "-", "--output", format, "--threads", "4"}, input, 4093);
    EXPECT_EQ(run.status, kExitRejected) << run.err;
    const std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_EQ(lines.size(), n) << format;
    for (std::uint64_t i = 1; i <= n; ++i) {
      // Streaming must keep the same split as the file run: unpaid claims count as priced, and
      // only broken lines as rejected.
      const bool bad = kinds[i - 1] != Kind::kClaim && kinds[i - 1] != Kind::kUnpaid;
      const std::string& line = lines[i - 1];
      if (std::string(format) == "csv") {
        // Number and status are matched as one prefix, so a line out of order and a line wrongly
        // rejected both fail.
        ASSERT_EQ(line.rfind(std::to_string(i) + (bad ? ",rejected," : ",priced,"), 0), 0u) << line;
      } else if (!bad) {
        ASSERT_EQ(line.substr(ZK_BILL_HEIGHT_OFF, 9), NumberedClaim(i).substr(ZK_BILL_HEIGHT_OFF, 9));
      } else {
        ASSERT_EQ(line.substr(ZK_BILL_RECORD_SIZE, 2), "**");
      }
    }
    // The summary goes to standard error, never into the records.
    EXPECT_NE(run.err.find("batch: " + std::to_string(n) + " lines"), std::string::npos);
  }
}

TEST(StreamingContract, NoStateBetweenRecordsSoSplitsConcatenate) {
  // A claim file cut anywhere gives, piece by piece, the records of the
  // whole: what a distributed engine does with its input splits.
  std::string whole;
  // The lines are good claims of 123 characters and an LF, so line k starts at byte 124 * (k - 1)
  // and the cuts below fall on line ends.
  for (std::uint64_t i = 1; i <= 3000; ++i) whole += LineOf(i % 13 ? Kind::kClaim : Kind::kUnpaid, i) + "\n";
  const std::vector<std::string> args = {"--batch", "-", "--output", "records", "--quiet"};
  const ProgramRun all = RunProgram(args, whole);
  ASSERT_EQ(all.status, kExitAllRead);
  std::string pieces;
  std::size_t from = 0;
  for (std::size_t cut : {std::size_t{124 * 1000}, std::size_t{124 * 1001}, whole.size()}) {
    const ProgramRun part = RunProgram(args, whole.substr(from, cut - from));
    EXPECT_EQ(part.status, kExitAllRead);
    pieces += part.out;
    from = cut;
  }
  EXPECT_TRUE(pieces == all.out);
  EXPECT_EQ(all.err, "") << "--quiet keeps standard error clean";
}

TEST(StreamingContract, PiecesNumberedFromTheirFirstLineConcatenateToTheWhole) {
  // A cluster job cuts a file at line ends and tells each piece the number
  // of its first line: rejected lines then name their line in the whole
  // file, and CSV lines their place, so the parts make the whole again.
  std::string whole;
  std::vector<std::size_t> line_starts;
  for (std::uint64_t i = 1; i <= 900; ++i) {
    // Entry k is the byte offset at which line k + 1 starts. Offsets have to be recorded because
    // the short lines and the CR LF ends make the lines unequal in length.
    line_starts.push_back(whole.size());
    whole += (i % 97 == 0 ? std::string("short line") : LineOf(i % 13 ? Kind::kClaim : Kind::kUnpaid, i)) +
             (i % 5 == 0 ? "\r\n" : "\n");
  }
  for (const char* format : {"records", "csv"}) {
    const ProgramRun all =
        RunProgram({"--batch", "-", "--output", format, "--quiet", "--accept-rejects"}, whole);
    ASSERT_EQ(all.status, kExitAllRead);
    std::string parts;
    std::size_t from_line = 0;
    for (std::size_t to_line : {std::size_t{1}, std::size_t{300}, std::size_t{301}, std::size_t{900}}) {
      const std::size_t from = line_starts[from_line];
      const std::size_t to = to_line < line_starts.size() ? line_starts[to_line] : whole.size();
      const ProgramRun part = RunProgram({"--batch", "-", "--output", format, "--quiet", "--accept-rejects",
                                          "--first-line", std::to_string(from_line + 1)},
                                         whole.substr(from, to - from));
      EXPECT_EQ(part.status, kExitAllRead) << part.err;
      parts += part.out;
      from_line = to_line;
    }
    EXPECT_TRUE(parts == all.out) << format;
  }
}

TEST(StreamingContract, EachLineIsAnsweredWithoutWaitingForTheRest) {
  // One line in, one line out, while the input stays open.
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the test's pipe ends out of the program; the copies made by dup2 stay
  // open. If the program inherited the write end of its own input, it would not see the end of
  // that input.
  ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  const pid_t pid =
      testing::SpawnProgram(ZK_BATCH_TEST_PROGRAM, {"--batch", "-", "--output", "csv", "--quiet"}, actions);
  ASSERT_NE(pid, -1);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  // With this copy closed, the program holds the only write end. Should it die early, the read
  // below returns 0 and fails the test instead of blocking.
  close(out_pipe[1]);
  std::string got;
  // The next line is sent only after the answer to the previous one is complete, so a program that
  // collected lines before answering would stall here on the first.
  for (int i = 1; i <= 3; ++i) {
    const std::string line = NumberedClaim(static_cast<std::uint64_t>(i)) + "\n";
    ASSERT_EQ(write(in_pipe[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Read until this line's answer is complete.
    while (std::count(got.begin(), got.end(), '\n') < i) {
      char buf[4096];
      const ssize_t n = read(out_pipe[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(SplitLines(got).back().rfind(std::to_string(i) + ",priced,", 0), 0u);
  }
  // Closing the write end is the end of input for the program, and it has to come before the wait,
  // or both sides would wait for each other.
  close(in_pipe[1]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  close(out_pipe[0]);
}

TEST(StreamingContract, FailedWriteEndsTheRunWhileTheInputStaysOpen) {
  // Output that cannot be written ends the run: the program does not read
  // on to the end of an input that may never end.
  int in_pipe[2];
  ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  // The error message is expected here and would only clutter the test's own output.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = testing::SpawnProgram(
      ZK_BATCH_TEST_PROGRAM, {"--batch", "-", "--output", "csv", "--output-file", "/dev/full", "--threads", "4"},
      actions);
  ASSERT_NE(pid, -1);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  const std::string line = NumberedClaim(1) + "\n";
  // A single line is enough: its answer cannot be written, and since in_pipe[1] stays open, the
  // program has no end of input to stop it.
  ASSERT_EQ(write(in_pipe[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  int wstatus = 0;
  pid_t done = 0;
  // Far longer than the run takes; only a program that waits for the input
  // to end runs into it.
  for (int i = 0; i < 3000 && done == 0; ++i) {
    // WNOHANG gives 0 while the program is running and its process id once it has ended. With 10
    // milliseconds between tries, the loop allows about 30 seconds.
    done = waitpid(pid, &wstatus, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A program still waiting gets its end of input here, so the blocking wait below can collect it
  // and no process is left over. done stays 0 in that case and records the failure.
  close(in_pipe[1]);
  if (done == 0) waitpid(pid, &wstatus, 0);
  EXPECT_NE(done, 0) << "the program waited for the end of the input";
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == kExitFailed);
}

TEST(StreamingContract, ProgramExitStatusForRejects) {
  // The line has 5 characters in place of 123, so it is rejected; the same input then exits with 0
  // once rejects are accepted.
  EXPECT_EQ(RunProgram({"--batch", "-", "--output", "records"}, "short\n").status, kExitRejected);
  EXPECT_EQ(RunProgram({"--batch", "-", "--output", "records", "--accept-rejects"}, "short\n").status,
            kExitAllRead);
}

TEST(BatchCommandLine, NumbersAreDecimalWhateverTheirLeadingZeros) {
  const std::string line = NumberedClaim(1) + "\n";
  for (const char* first : {"10", "010", "0010"}) {
    const ProgramRun run =
        RunProgram({"--batch", "-", "--output", "csv", "--quiet", "--first-line", first}, line + line);
    EXPECT_EQ(run.status, kExitAllRead) << run.err;
    EXPECT_EQ(run.out.rfind("10,priced,", 0), 0u) << first << ": " << run.out.substr(0, 20);
    EXPECT_NE(run.out.find("\n11,priced,"), std::string::npos) << first;
  }
  // 08 is not a valid octal number at all, and 00 has to mean the same as 0, every core.
  for (const char* threads : {"08", "010", "00"}) {
    const ProgramRun run = RunProgram({"--batch", "-", "--output", "csv", "--quiet", "--threads", threads}, line);
    EXPECT_EQ(run.status, kExitAllRead) << threads << ": " << run.err;
  }
}

// ---- Command lines the parser refuses: status 2, the reason on standard
// error, nothing read or written.

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};

class BatchCommandLineTest : public ::testing::TestWithParam<RefusedCase> {};

// The input is empty, and an empty batch would exit with 0, so status 2 can only come from the
// refusal.
TEST_P(BatchCommandLineTest, RefusedWithStatus2BeforeAnythingIsWritten) {
  const RefusedCase& c = GetParam();
  const ProgramRun run = RunProgram(c.args, "");
  EXPECT_EQ(run.status, kExitFailed) << run.err;
  EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

// Most cases add one mistake to a command line that starts with --batch -, so no other rule can
// claim the error first. In FirstLineWithAReport the report goes to the null device, so standard
// output is not claimed twice and the exclusion is what refuses it. 2023-02-29 has the form of a
// date but is no real day, and 65 threads is the first count above the accepted range.
INSTANTIATE_TEST_SUITE_P(
    Refused, BatchCommandLineTest,
    ::testing::Values(
        RefusedCase{"UnknownOption", {"--batch", "-", "--ouptut", "csv"}, "--ouptut"},
        RefusedCase{"UnknownFormat", {"--batch", "-", "--output", "xml"}, "--output: xml not in {records,csv}"},
        RefusedCase{"ThreadsOutOfRange", {"--batch", "-", "--threads", "65"}, "--threads: Value 65 not in range"},
        RefusedCase{"ThreadsNotANumber", {"--batch", "-", "--threads", "many"}, "--threads"},
        RefusedCase{"RunDateNotADay", {"--batch", "-", "--run-date", "2023-02-29"}, "--run-date: must be a date"},
        RefusedCase{"EmptyOutputFile", {"--batch", "-", "--output", "csv", "--output-file", ""},
                    "--output-file: needs a file name or -"},
        RefusedCase{"FirstLineZero", {"--batch", "-", "--output", "csv", "--first-line", "0"}, "--first-line"},
        RefusedCase{"FirstLineHex", {"--batch", "-", "--output", "csv", "--first-line", "0x10"},
                    "--first-line: must be a decimal number"},
        RefusedCase{"FirstLineSigned", {"--batch", "-", "--output", "csv", "--first-line", "+5"},
                    "--first-line: must be a decimal number"},
        RefusedCase{"ThreadsHex", {"--batch", "-", "--threads", "0x4"}, "--threads: must be a decimal number"},
        RefusedCase{"ThreadsNegative", {"--batch", "-", "--threads", "-1"}, "--threads"},
        RefusedCase{"InputGivenTwice", {"--batch", "-", "--batch", "-"}, "--batch: At Most 1"},
        RefusedCase{"FlagGivenTwice", {"--batch", "-", "--quiet", "--quiet"}, "--quiet: At Most 1"},
        RefusedCase{"BatchOptionWithoutBatch", {"--report", "-"}, "--report requires --batch"},
        RefusedCase{"OutputFileWithoutOutput", {"--batch", "-", "--output-file", "-"},
                    "--output-file requires --output"},
        RefusedCase{"HeaderWithoutOutput", {"--batch", "-", "--header"}, "--header requires --output"},
        RefusedCase{"HeaderWithRecords", {"--batch", "-", "--output", "records", "--header"},
                    "--header needs --output csv"},
        RefusedCase{"FirstLineWithoutOutput", {"--batch", "-", "--first-line", "2"},
                    "--first-line requires --output"},
        RefusedCase{"FirstLineWithAReport",
                    {"--batch", "-", "--output", "csv", "--output-file", "-", "--report", "/dev/null", "--first-line",
                     "2"},
                    "excludes"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zk::batch
