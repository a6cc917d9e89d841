// The batch run over the built-in driver: every result is the one the
// single-caller entry ZKDRV100 gives for the same line, whatever the
// number of threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "manager/batch/batch.h"
#include "manager/batch/line_check.h"
#include "manager/batch/machine_output.h"
#include "pricing/records.h"
#include "tools/claim_mix.h"
#include "zkpps.h"

namespace zk::batch {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so missing machine output fails the size
// check in the record test.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class BatchDriverTest : public ::testing::Test {
 protected:
  // With 4096 lines to a chunk this makes seven full chunks and an eighth of 1339 lines.
  static constexpr std::uint64_t kLines = 30011;  // several chunks

  void SetUp() override {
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
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a run opens it.
    std::ofstream(dir_ / "in.txt", std::ios::binary) << input_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs with `threads`; returns {report, machine output}.
  std::pair<std::string, std::string> Run(int threads, const char* format) {
    BatchOptions o;
    o.input = (dir_ / "in.txt").string();
    o.report = (dir_ / "report.txt").string();
    o.output = format;
    o.output_file = (dir_ / "out.txt").string();
    o.threads = threads;
    o.run_date = "2010-12-31";
    o.quiet = true;
    // The input holds lines that are rejected, so this is the expected exit code. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(RunBatch(o), kExitRejected);
    return {ReadFile(dir_ / "report.txt"), ReadFile(dir_ / "out.txt")};
  }

  fs::path dir_;
  std::string input_;
  std::vector<std::string> lines_;
};

TEST_F(BatchDriverTest, EveryRecordIsWhatZkdrv100Gives) {
  const std::string out = Run(8, "records").second;
  // All output lines have one length, so line i starts at i * (kRecordsLineLen + 1). The size must
  // be right before the loop takes views at those offsets.
  ASSERT_EQ(out.size(), kLines * (kRecordsLineLen + 1));
  std::uint64_t priced = 0;
  for (std::uint64_t i = 0; i < kLines; ++i) {
    const std::string_view got(out.data() + i * (kRecordsLineLen + 1), kRecordsLineLen);
    const std::string& line = lines_[i];
    if (CheckLine(line.data(), line.size()).fault != LineFault::kNone) {
      EXPECT_EQ(got.substr(ZK_BILL_RECORD_SIZE, 2), "**") << "line " << i + 1;
      continue;
    }
    char bill[ZK_BILL_RECORD_SIZE];
    char pps[ZK_PPS_RECORD_SIZE];
    // ZKDRV100 gets a copy: lines_ stays as it was, and the bill compared below is the one the
    // call leaves behind.
    std::memcpy(bill, line.data(), sizeof bill);
    ASSERT_EQ(ZKDRV100(bill, pps), ZK_STATUS_OK);
    ASSERT_EQ(got.substr(0, ZK_BILL_RECORD_SIZE), std::string_view(bill, sizeof bill)) << "line " << i + 1;
    ASSERT_EQ(got.substr(ZK_BILL_RECORD_SIZE), std::string_view(pps, sizeof pps)) << "line " << i + 1;
    ++priced;
  }
  // 30011 / 500 is 60 in whole numbers, so 29951 lines must have been priced.
  EXPECT_EQ(priced, kLines - kLines / 500);
}

TEST_F(BatchDriverTest, ThreadCountsGiveTheSameBytes) {
  for (const char* format : {"records", "csv"}) {
    const auto one = Run(1, format);
    for (int threads : {2, 5, 16}) {
      const auto many = Run(threads, format);
      // Compared as a bool, so that a failure does not print both outputs in full.
      EXPECT_TRUE(many.first == one.first) << threads << " threads: report differs";
      EXPECT_TRUE(many.second == one.second) << threads << " threads: " << format << " differs";
    }
  }
}

}  // namespace
}  // namespace zk::batch
