// zkpps-data end to end: check prints who a set is, refuses each broken
// set with exit status 2 and the file, line and rule; make writes a
// manifest that check then passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/data_set_copy.h"
#include "test_support/program_run.h"

namespace zk {
namespace {

using batch::testing::ProgramRun;
using testing::DataSetCopy;

// Runs the built tool with a list of arguments and judges it by exit status, standard output and
// standard error. Tests that damage a set or write a manifest work in a DataSetCopy, which keeps
// ZK_DATA_DIR as it was for the others. The broken sets come as test parameters, each bringing its
// own edit, the file to be blamed and the rule text to be found.
ProgramRun RunTool(const std::vector<std::string>& args) { return batch::testing::RunProgram(ZK_ZKPPS_DATA, args, ""); }

TEST(ZkppsDataTest, CheckPrintsTheSetAndItsFingerprint) {
  const ProgramRun run = RunTool({"check", ZK_DATA_DIR});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("name         sample\nrevision     1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("label        sample (Sample reference data: payments are not official)\n"),
            std::string::npos);
  auto set = std::make_unique<CheckedDataSet>();
  ASSERT_TRUE(ReadDataSet(ZK_DATA_DIR, *set).ok());
  // The expected fingerprint is read through the library rather than written here, so only the
  // name, revision and label are tied to the sample set's present content.
  EXPECT_NE(run.out.find("fingerprint  " + set->identity.fingerprint + "\n"), std::string::npos) << run.out;
}

class ZkppsDataBrokenTest : public ::testing::TestWithParam<testing::BrokenSet> {};

TEST_P(ZkppsDataBrokenTest, CheckRefusesWithFileLineAndRule) {
  const DataSetCopy copy(ZK_DATA_DIR);
  GetParam().breaks(copy);
  const ProgramRun run = RunTool({"check", copy.path()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  // Searching backwards from position 0 can match only at the start, so the very first complaint
  // must name the broken file. The rule text may stand anywhere in the output.
  EXPECT_EQ(run.err.rfind("zkpps-data: " + copy / GetParam().file, 0), 0u) << run.err;
  EXPECT_NE(run.err.find(GetParam().rule), std::string::npos) << run.err;
}

// Names each case after its fault, so a failing run shows which one; googletest needs these names
// to be unique.
INSTANTIATE_TEST_SUITE_P(Faults, ZkppsDataBrokenTest, ::testing::ValuesIn(testing::BrokenSets()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ZkppsDataTest, MakeWritesTheManifestThatCheckPasses) {
  const DataSetCopy copy(ZK_DATA_DIR);
  // The copy brings its own manifest, and make without --replace would refuse to write over it.
  std::filesystem::remove(copy / kManifestName);
  const std::vector<std::string> make = {"make", "--name", "trial", "--revision", "7", "--source", "a test",
                                         copy / testing::kSampleMsaFile, copy / testing::kSampleCbsaFile};
  ProgramRun run = RunTool(make);
  // Stops the test here on failure, since the steps below need the manifest this run writes.
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTool({"check", copy.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("name         trial\nrevision     7\nsource       a test\n"), std::string::npos) << run.out;

  // Not over an existing manifest without --replace; not official tables
  // named as sample data; not tables that break a rule.
  run = RunTool(make);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("exists already"), std::string::npos) << run.err;
  std::vector<std::string> official = make;
  // Inserted after the word make so that the flags belong to that subcommand. With --replace the
  // existing manifest is no longer a reason to refuse, which leaves the sample name as the one
  // under test.
  official.insert(official.begin() + 1, {"--official", "--replace"});
  run = RunTool(official);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("is named as sample data"), std::string::npos) << run.err;
  copy.Edit(testing::kSampleMsaFile, [](testing::Lines& l) { std::swap(l[10], l[11]); });
  std::vector<std::string> replace = make;
  replace.insert(replace.begin() + 1, "--replace");
  run = RunTool(replace);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(copy / testing::kSampleMsaFile + ":12: code"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zk
