// The print file in a drive directory that another user can write to: a
// link planted in its place is never followed, nothing but the print file
// itself is ever cut, and the worksheet (a patient's data) is readable by
// its owner only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "manager/messages.h"
#include "manager/platform/drive.h"
#include "manager/print_event.h"
#include "test_support/test_dir.h"
#include "test_support/worksheet_fixtures.h"

namespace zk {
namespace {

using testing::ReadFile;
using testing::TestDir;

constexpr char kPrintFilePath[28 + 1] = "\x00\x1a" "C:\\ZKMGRV100\\PRNTFILE.DAT ";
constexpr char kSecret[] = "a file of the user's that PRINT must leave alone\n";

int g_print_calls = 0;
int CountingPrint(const char*, const char*, std::uint16_t, std::uint16_t) {
  ++g_print_calls;
  return 0;
}

class PlantedPrintFile : public ::testing::Test {
 protected:
  void SetUp() override {
    g_print_calls = 0;
    ASSERT_EQ(::mkdir(work_dir_.c_str(), 0777), 0);
    testing::WriteFile(victim_, kSecret);
  }

  PrintOutcome Print() {
    const PrintEnvironment env{kPrintFilePath, testing::kFixturePrintDate,
                               [] { return TimeOfDay{15, 7}; }, CountingPrint};
    return RunPrintEvent(claim_.form, claim_.bill, env, sheet_);
  }

  // The open was refused with the message of a file that cannot be opened,
  // and nothing was written or printed.
  void ExpectRefused(const PrintOutcome& out) {
    EXPECT_EQ(out.stage, PrintStage::kOpenFailed);
    EXPECT_FALSE(out.worksheet_built);
    EXPECT_EQ(g_print_calls, 0);
    EXPECT_EQ(std::string(claim_.form.msg_file, 10), "Print File");
    EXPECT_EQ(std::string(claim_.form.msg_code, 2), "37");
    EXPECT_EQ(std::string(claim_.form.msg_text, 51),
              "File cannot be opened with the specified open mode.");
    EXPECT_EQ(claim_.form.msg_flag[0], 'Y');
    EXPECT_EQ(ReadFile(victim_), kSecret);
  }

  TestDir drive_c_;
  testing::ScopedEnv drive_env_{kDriveCEnvVar, drive_c_.path().string()};
  const std::string work_dir_ = drive_c_ / "ZKMGRV100";
  const std::string print_file_ = drive_c_ / "ZKMGRV100/PRNTFILE.DAT";
  const std::string victim_ = drive_c_ / "victim.txt";
  testing::Claim claim_ = testing::Claim2009();
  Worksheet sheet_{};
};

TEST_F(PlantedPrintFile, SymbolicLinkToAnotherFileIsNotFollowed) {
  ASSERT_EQ(::symlink(victim_.c_str(), print_file_.c_str()), 0);
  ExpectRefused(Print());
}

TEST_F(PlantedPrintFile, DanglingLinkCreatesNothing) {
  const std::string target = drive_c_ / "created-elsewhere";
  ASSERT_EQ(::symlink(target.c_str(), print_file_.c_str()), 0);
  ExpectRefused(Print());
  EXPECT_NE(::access(target.c_str(), F_OK), 0);
}

TEST_F(PlantedPrintFile, HardLinkToAnotherFileIsNotCut) {
  ASSERT_EQ(::link(victim_.c_str(), print_file_.c_str()), 0);
  ExpectRefused(Print());
}

TEST_F(PlantedPrintFile, LinkToADeviceIsNotFollowed) {
  ASSERT_EQ(::symlink("/dev/null", print_file_.c_str()), 0);
  const PrintOutcome out = Print();
  EXPECT_EQ(out.stage, PrintStage::kOpenFailed);
  EXPECT_EQ(std::string(claim_.form.msg_code, 2), "37");
}

// The print routine, too, reads only the print file itself.
TEST_F(PlantedPrintFile, PrintRoutineDoesNotFollowALink) {
  ASSERT_EQ(::symlink(victim_.c_str(), print_file_.c_str()), 0);
  EXPECT_EQ(PC_PRINT_FILE(kPrintFilePath, kPrintDocumentTitle, kPrintFlags, 0), 5);
}

TEST_F(PlantedPrintFile, NewPrintFileIsTheOwnersOnly) {
  const mode_t old_mask = ::umask(022);
  const PrintOutcome out = Print();
  ::umask(old_mask);
  EXPECT_EQ(out.stage, PrintStage::kPrinted);
  struct stat st;
  ASSERT_EQ(::stat(print_file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A umask of 002 makes the work directory writable by the user's group: it
// is still the user's, and PRINT prints.
TEST_F(PlantedPrintFile, WorkDirectoryWritableByTheUsersGroupStillPrints) {
  ASSERT_EQ(::chmod(work_dir_.c_str(), 0775), 0);
  EXPECT_EQ(Print().stage, PrintStage::kPrinted);
  EXPECT_EQ(ReadFile(print_file_), testing::ReadFixture(claim_.name));
}

TEST_F(PlantedPrintFile, PrintFileLeftReadableByOthersIsMadeTheOwnersOnly) {
  testing::WriteFile(print_file_, "an earlier worksheet\n");
  ASSERT_EQ(::chmod(print_file_.c_str(), 0644), 0);
  EXPECT_EQ(Print().stage, PrintStage::kPrinted);
  struct stat st;
  ASSERT_EQ(::stat(print_file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(print_file_), testing::ReadFixture(claim_.name));
}

// A work directory or a print file that another user owns, or that others
// may write to, would let them read the worksheet or hold the file open
// for it: PRINT refuses it and leaves it as it was.
struct ForeignPlace {
  const char* name;
  mode_t dir_mode;
  bool dir_of_another_user;
  mode_t file_mode;  // 0: no print file there
  bool file_of_another_user;
};
void PrintTo(const ForeignPlace& c, std::ostream* os) { *os << c.name; }

class ForeignPrintPlace : public PlantedPrintFile, public ::testing::WithParamInterface<ForeignPlace> {};

constexpr uid_t kAnotherUser = 65534;
constexpr char kTheirs[] = "another user's file\n";

TEST_P(ForeignPrintPlace, IsRefusedAndLeftAsItWas) {
  const ForeignPlace& c = GetParam();
  if (c.file_mode != 0) {
    testing::WriteFile(print_file_, kTheirs);
    ASSERT_EQ(::chmod(print_file_.c_str(), c.file_mode), 0);
    if (c.file_of_another_user && ::chown(print_file_.c_str(), kAnotherUser, kAnotherUser) != 0)
      GTEST_SKIP() << "files of another user cannot be made here (not root)";
  }
  ASSERT_EQ(::chmod(work_dir_.c_str(), c.dir_mode), 0);
  if (c.dir_of_another_user && ::chown(work_dir_.c_str(), kAnotherUser, kAnotherUser) != 0)
    GTEST_SKIP() << "files of another user cannot be made here (not root)";
  ExpectRefused(Print());
  if (c.file_mode != 0) {
    EXPECT_EQ(ReadFile(print_file_), kTheirs);
    struct stat st;
    ASSERT_EQ(::stat(print_file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file_mode);
  } else {
    EXPECT_NE(::access(print_file_.c_str(), F_OK), 0) << "a print file was made in it";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, ForeignPrintPlace,
    ::testing::Values(
        ForeignPlace{"WorkDirectoryWritableByAll", 0777, false, 0, false},
        ForeignPlace{"FileWritableByAllInADirectoryWritableByAll", 0777, false, 0666, false},
        ForeignPlace{"FileWritableByAll", 0755, false, 0666, false},
        ForeignPlace{"FileWritableByTheGroup", 0700, false, 0620, false},
        ForeignPlace{"FileOfAnotherUserInADirectoryWritableByAll", 0777, false, 0666, true},
        ForeignPlace{"FileOfAnotherUser", 0755, false, 0600, true},
        ForeignPlace{"WorkDirectoryOfAnotherUser", 0755, true, 0, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zk
