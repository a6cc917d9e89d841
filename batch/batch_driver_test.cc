// The batch run over the built-in driver: every result is the one the
// single-caller entry ZKDRV100 gives for the same line, whatever the
// number of threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/line_check.h"
#include "batch/machine_output.h"
#include "test_support/alloc_counter.h"
#include "test_support/program_run.h"
#include "pricing/records.h"
#include "pricing/wage_tables.h"
#include "tools/claim_mix.h"
#include "zk_version.h"
#include "zkpps.h"

namespace zk::batch {
namespace {

namespace fs = std::filesystem;

// Anything but "csv" comes out as records, so a misspelt format name makes a test run on records
// instead of failing.
MachineFormat FormatNamed(std::string_view name) {
  return name == "csv" ? MachineFormat::kCsv : MachineFormat::kRecords;
}

// A file that does not open gives an empty string, so a missing output shows up later, as a size
// or content mismatch in the test.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds one claim file per test and keeps it in two forms: input_ with the line ends, as the
// batch reads it, and lines_ without them, as CheckLine and ZKDRV100 take a record. Output line i,
// counted from 0, belongs to lines_[i].
class BatchDriverTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kLines = 30011;  // several chunks

  void SetUp() override {
    // mkdtemp writes the chosen name over the six X, so the template must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zk_batch_driver_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    tools::ClaimMix mix(7);
    std::string line;
    for (std::uint64_t i = 1; i <= kLines; ++i) {
      mix.NextLine(line, i, 500);
      input_ += line;
      lines_.push_back(line.substr(0, line.size() - 1));
    }
    std::ofstream(dir_ / "in.txt", std::ios::binary) << input_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs with `threads`; returns {report, machine output}.
  std::pair<std::string, std::string> Run(int threads, const char* format) {
    BatchOptions o;
    o.input = (dir_ / "in.txt").string();
    o.report = (dir_ / "report.txt").string();
    o.machine = FormatNamed(format);
    o.machine_file = (dir_ / "out.txt").string();
    o.threads = threads;
    // With a fixed date the headings of two runs compare equal; left empty, ResolveBatch would
    // fill in today, which can change between the runs.
    o.run_date = "2010-12-31";
    o.quiet = true;
    // The mix holds rejected lines, so this status is the normal end of a complete run. The next
    // call replaces both files.
    EXPECT_EQ(RunBatch(o), kExitRejected);
    return {ReadFile(dir_ / "report.txt"), ReadFile(dir_ / "out.txt")};
  }

  fs::path dir_;
  std::string input_;
  std::vector<std::string> lines_;
};

TEST_F(BatchDriverTest, EveryRecordIsWhatZkdrv100Gives) {
  const std::string out = Run(8, "records").second;
  // The loop below finds line i by arithmetic, at i * (kRecordsLineLen + 1), so a wrong total size
  // has to stop the test before the views reach past the buffer.
  ASSERT_EQ(out.size(), kLines * (kRecordsLineLen + 1));
  std::uint64_t priced = 0;
  for (std::uint64_t i = 0; i < kLines; ++i) {
    const std::string_view got(out.data() + i * (kRecordsLineLen + 1), kRecordsLineLen);
    const std::string& line = lines_[i];
    // A rejected line has no priced record to compare: its marker ** stands where the PPS record
    // of a priced line begins, and ZKDRV100 is not called for it.
    if (CheckLine(line.data(), line.size()).fault != LineFault::kNone) {
      EXPECT_EQ(got.substr(ZK_BILL_RECORD_SIZE, 2), "**") << "line " << i + 1;
      continue;
    }
    // The entry works on writable buffers, and the bill is compared as it stands after the call,
    // so the line is copied first. CheckLine has passed it, so it holds a whole bill record. pps
    // is not initialised, since the entry fills it and the comparison covers all its bytes.
    char bill[ZK_BILL_RECORD_SIZE];
    char pps[ZK_PPS_RECORD_SIZE];
    std::memcpy(bill, line.data(), sizeof bill);
    ASSERT_EQ(ZKDRV100(bill, pps), ZK_STATUS_OK);
    ASSERT_EQ(got.substr(0, ZK_BILL_RECORD_SIZE), std::string_view(bill, sizeof bill)) << "line " << i + 1;
    ASSERT_EQ(got.substr(ZK_BILL_RECORD_SIZE), std::string_view(pps, sizeof pps)) << "line " << i + 1;
    ++priced;
  }
  // Guards against a loop that skipped its comparisons: one line in 500 is rejected, 30011 / 500 =
  // 60, which leaves 29951 priced.
  EXPECT_EQ(priced, kLines - kLines / 500);
}

TEST_F(BatchDriverTest, ThreadCountsGiveTheSameBytes) {
  for (const char* format : {"records", "csv"}) {
    const auto one = Run(1, format);
    for (int threads : {2, 5, 16}) {
      const auto many = Run(threads, format);
      EXPECT_TRUE(many.first == one.first) << threads << " threads: report differs";
      EXPECT_TRUE(many.second == one.second) << threads << " threads: " << format << " differs";
    }
  }
}

TEST_F(BatchDriverTest, MoreLinesAllocateNothingMore) {
  // The same run over the file and over ten times as many lines, with
  // both outputs to files: what a run allocates does not grow with its
  // lines (the first run loads what is loaded once).
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += input_;
  std::ofstream(dir_ / "ten.txt", std::ios::binary) << ten;
  auto allocations = [&](const fs::path& input, int threads) {
    BatchOptions o;
    o.input = input.string();
    o.report = (dir_ / "report.txt").string();
    o.machine = FormatNamed("csv");
    o.machine_file = (dir_ / "out.txt").string();
    o.threads = threads;
    o.run_date = "2010-12-31";
    o.quiet = true;
    // Read after the options are filled in, so their strings do not count; what remains is what
    // RunBatch allocates.
    const std::uint64_t before = zk::testing::AllocationCount();
    EXPECT_EQ(RunBatch(o), kExitRejected);
    return zk::testing::AllocationCount() - before;
  };
  (void)allocations(dir_ / "in.txt", 1);
  for (int threads : {1, 4}) {
    const std::uint64_t once = allocations(dir_ / "in.txt", threads);
    const std::uint64_t tenfold = allocations(dir_ / "ten.txt", threads);
    EXPECT_GT(once, 0u) << "the counter sees allocations";
    // A few allow for strings whose growth depends on the totals.
    EXPECT_LE(tenfold, once + 8) << threads << " threads: " << once << " then " << tenfold;
  }
}

// Any bytes at all: lines of random bytes and random lines of 123
// printable characters, which reach the driver with arbitrary fields.
TEST(BatchDriverBytes, AnyInputGivesOneOutputLinePerLine) {
  char tmpl[] = "/tmp/zk_batch_bytes_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  // A fixed start gives the same bytes in each run of the test. The step is a linear congruential
  // one modulo 2^64; the shift returns its upper 31 bits, as the low bits of such a generator
  // repeat after short periods.
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<unsigned>(state >> 33);
  };
  std::string input;
  std::uint64_t lines = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    if (next() % 3 == 0) {
      const unsigned n = next() % 300;
      for (unsigned k = 0; k < n; ++k) {
        char c = static_cast<char>(next() & 0xFF);
        // A line feed inside the random bytes would split the line in two and make the count in
        // lines wrong.
        line += c == '\n' ? 'x' : c;
      }
    } else {
      // 0x20 plus 0 to 94 covers the printable characters 0x20 to 0x7E, so these lines pass the
      // checks for length and bytes and are priced.
      for (int k = 0; k < 123; ++k) line += static_cast<char>(0x20 + next() % 95);
    }
    input += line + (next() % 2 ? "\n" : "\r\n");
    ++lines;
  }
  std::ofstream(dir / "in.txt", std::ios::binary) << input;
  for (const char* format : {"records", "csv"}) {
    BatchOptions o;
    o.input = (dir / "in.txt").string();
    o.report = (dir / "report.txt").string();
    o.machine = FormatNamed(format);
    o.machine_file = (dir / "out.txt").string();
    o.threads = 4;
    o.quiet = true;
    EXPECT_EQ(RunBatch(o), kExitRejected);
    const std::string out = ReadFile(dir / "out.txt");
    EXPECT_EQ(static_cast<std::uint64_t>(std::count(out.begin(), out.end(), '\n')), lines) << format;
    const std::string report = ReadFile(dir / "report.txt");
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) ASSERT_EQ(line.size(), 133u);
  }
  fs::remove_all(dir);
}

// ZKMGR100 itself as the map step of a distributed engine: claim records
// on standard input, one line out per line in, in order, nothing else on
// standard output.
TEST_F(BatchDriverTest, Zkmgr100StreamsStandardInputToStandardOutput) {
  for (const char* format : {"records", "csv"}) {
    // 8191 is no multiple of the 124 bytes of a line (66 lines take 8184), so lines arrive cut in
    // two.
    const testing::ProgramRun run =
        testing::RunProgram(ZK_ZKMGR100, {"--batch", "-", "--output", format, "--threads", "3"}, input_, 8191);
    EXPECT_EQ(run.status, kExitRejected) << run.err;
    std::vector<std::string> out;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    ASSERT_EQ(out.size(), kLines) << format;
    const bool csv = std::string(format) == "csv";
    for (std::uint64_t i = 0; i < kLines; ++i) {
      const bool bad = CheckLine(lines_[i].data(), lines_[i].size()).fault != LineFault::kNone;
      if (csv) {
        ASSERT_EQ(out[i].rfind(std::to_string(i + 1) + (bad ? ",rejected," : ",priced,"), 0), 0u) << out[i];
      } else if (!bad) {
        // The inputs the driver reads come back as they went in.
        ASSERT_EQ(out[i].substr(ZK_BILL_THRU_DATE_OFF, 16), lines_[i].substr(ZK_BILL_THRU_DATE_OFF, 16));
        ASSERT_EQ(out[i].substr(ZK_BILL_MSA_CODE_OFF, 9), lines_[i].substr(ZK_BILL_MSA_CODE_OFF, 9));
      }
    }
    EXPECT_NE(run.err.find("ZKMGR100: batch: " + std::to_string(kLines) + " lines"), std::string::npos) << run.err;
  }
  // Rejected lines need not fail the task.
  EXPECT_EQ(testing::RunProgram(ZK_ZKMGR100, {"--batch", "-", "--output", "records", "--accept-rejects", "--quiet"},
                                input_)
                .status,
            kExitAllRead);
}

// Three whole lines of 124 bytes, none of them rejected, give status 0. With neither --report nor
// --output the report goes to standard output, where its first line is read.
TEST_F(BatchDriverTest, Zkmgr100ReportNamesTheDataSet) {
  const testing::ProgramRun run =
      testing::RunProgram(ZK_ZKMGR100, {"--batch", "-", "--run-date", "2010-06-30", "--quiet"}, input_.substr(0, 124 * 3));
  EXPECT_EQ(run.status, kExitAllRead);
  const std::string first = run.out.substr(0, run.out.find('\n'));
  EXPECT_EQ(first.size(), 133u);
  // Either data set may be built in, so the expected heading follows the label instead of assuming
  // one.
  const std::string label = zk::DataSetLabel();
  EXPECT_NE(first.find(label == "sample" ? "DATA SET: SAMPLE - PAYMENTS ARE NOT OFFICIAL" : "DATA SET: OFFICIAL"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("RUN DATE 2010-06-30"), std::string::npos);
}

// Command lines ZKMGR100 cannot use end with status 2 before anything
// starts: neither the form nor a batch run.
TEST(Zkmgr100CommandLine, RefusedWithStatus2) {
  // An unknown option, a port above 65535, a repeated flag, form options beside --batch, a batch
  // option without --batch and a stray word.
  const std::vector<std::vector<std::string>> refused = {
      {"--bogus"}, {"--port", "70000"}, {"--no-browser", "--no-browser"}, {"--port", "1", "--batch", "-"},
      {"--no-browser", "--batch", "-"}, {"--report", "-"}, {"extra"},
  };
  for (const std::vector<std::string>& args : refused) {
    const testing::ProgramRun run = testing::RunProgram(ZK_ZKMGR100, args, "");
    EXPECT_EQ(run.status, kExitFailed) << args[0] << ": " << run.err;
    EXPECT_EQ(run.out, "") << args[0];
    EXPECT_NE(run.err.find("Run with --help"), std::string::npos) << run.err;
  }
  const testing::ProgramRun version = testing::RunProgram(ZK_ZKMGR100, {"--version"}, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind(std::string("ZKMGR100 ") + kVersion + " (manager QT-01.5_M10.0), wage-area data set: ", 0),
            0u)
      << version.out;
}

}  // namespace
}  // namespace zk::batch
