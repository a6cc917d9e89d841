// Batch runs with a data set chosen on the command line, through ZKMGR100
// and zkpps-batch: the changed copy of the sample prices its changed code
// differently and names itself on the summary line, the report heading and
// CSV output with --header; each broken set ends the run (and the form)
// with status 2, its file, line and rule, before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support/claims.h"
#include "test_support/data_set_copy.h"
#include "test_support/program_run.h"

namespace zk::batch {
namespace {

using testing::ProgramRun;
using testing::RunProgram;

const char* const kPrograms[] = {ZK_ZKMGR100, ZK_ZKPPS_BATCH};

std::string Record(const BillRecord& bill) { return std::string(reinterpret_cast<const char*>(&bill), sizeof bill); }

// A claim of the changed code in the changed year, and one of another code.
std::string Claims() {
  return Record(zk::testing::PaidClaim(zk::testing::kChangedThruDate).CbsaCode(zk::testing::kChangedCbsaCode)) +
         "\n" + Record(zk::testing::PaidClaim()) + "\n";
}

std::string LineOf(const std::string& text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at != std::string::npos; ++i) at = text.find('\n', at) + 1;
  return text.substr(at, text.find('\n', at) - at);
}

TEST(BatchDataSetTest, ChangedCopyPricesItsCodeDifferentlyAndIsNamed) {
  const zk::testing::DataSetCopy copy(ZK_DATA_DIR);
  zk::testing::ChangeOneValue(copy);
  auto set = std::make_unique<CheckedDataSet>();
  ASSERT_TRUE(ReadDataSet(copy.path(), *set).ok());
  const std::string title = set->identity.Title();
  for (const char* program : kPrograms) {
    const ProgramRun builtin = RunProgram(program, {"--batch", "-", "--output", "records"}, Claims());
    const ProgramRun changed =
        RunProgram(program, {"--batch", "-", "--output", "records", "--data-set", copy.path()}, Claims());
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(LineOf(changed.out, 0), LineOf(builtin.out, 0)) << program;
    EXPECT_EQ(LineOf(changed.out, 1), LineOf(builtin.out, 1)) << program;
    EXPECT_NE(changed.err.find("; data set " + title + "\n"), std::string::npos) << changed.err;

    const ProgramRun report =
        RunProgram(program, {"--batch", "-", "--run-date", "2010-06-30", "--quiet", "--data-set", copy.path()},
                   Claims());
    EXPECT_EQ(LineOf(report.out, 0).find("DATA SET: SAMPLE - PAYMENTS ARE NOT OFFICIAL"), 33u) << report.out;
    EXPECT_EQ(LineOf(report.out, 2).rfind(" DATA SET " + title + " ", 0), 0u) << report.out;

    const ProgramRun csv = RunProgram(
        program, {"--batch", "-", "--output", "csv", "--header", "--quiet", "--data-set", copy.path()}, Claims());
    EXPECT_EQ(LineOf(csv.out, 0), "# data set: " + title + "; Sample reference data: payments are not official");
    EXPECT_EQ(LineOf(csv.out, 1).rfind("line,status,reason,", 0), 0u) << csv.out;
    const ProgramRun bare =
        RunProgram(program, {"--batch", "-", "--output", "csv", "--quiet", "--data-set", copy.path()}, Claims());
    EXPECT_EQ(bare.out, csv.out.substr(csv.out.find('\n', csv.out.find('\n') + 1) + 1));
  }
}

class BatchBrokenSetTest : public ::testing::TestWithParam<zk::testing::BrokenSet> {};

TEST_P(BatchBrokenSetTest, EndsTheRunBeforeAnythingIsWritten) {
  const zk::testing::DataSetCopy copy(ZK_DATA_DIR);
  GetParam().breaks(copy);
  const std::string out = copy / "priced.txt";
  const std::vector<std::vector<std::string>> runs = {
      {ZK_ZKMGR100, "--batch", "-", "--output", "records", "--output-file", out, "--data-set", copy.path()},
      {ZK_ZKPPS_BATCH, "--batch", "-", "--output", "records", "--output-file", out, "--data-set", copy.path()},
      {ZK_ZKMGR100, "--no-browser", "--data-set", copy.path()},  // the form
  };
  for (const std::vector<std::string>& run : runs) {
    // No input: a refused set ends the program before it reads any.
    const ProgramRun r = RunProgram(run[0], {run.begin() + 1, run.end()}, "");
    const std::string program = std::filesystem::path(run[0]).filename().string();
    EXPECT_EQ(r.status, 2) << program;
    EXPECT_EQ(r.out, "") << program;
    EXPECT_EQ(r.err.rfind(program + ": " + copy / GetParam().file, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().rule), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << program;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, BatchBrokenSetTest, ::testing::ValuesIn(zk::testing::BrokenSets()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace zk::batch
