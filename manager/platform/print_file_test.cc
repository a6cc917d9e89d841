/*
 * Runs PrintFile against real files and compares the status of each step, and where it matters the
 * bytes left on disk, with the expected ones. Show makes statuses readable, so a mismatch prints
 * as "9/21" and not as a raw byte. Open failures come from a table whose functions prepare a path
 * that really fails, and resource limits bring about the out-of-descriptors and file-too-large
 * cases. FileStatusOfErrno is also called directly, which covers errors that are hard to provoke
 * on a real disk.
 */
#include "manager/platform/print_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "test_support/test_dir.h"

namespace zk {
namespace {

using testing::ReadFile;
using testing::ScopedLimit;
using testing::TestDir;

// The string is a temporary, but it lives to the end of the full expression, so Record('a').data()
// stays valid throughout the write call it is passed to.
std::string Record(char fill) { return std::string(kPrintRecordSize, fill); }

// After '9' the second character is a number, so it goes through unsigned char: where char is
// signed, 188 would otherwise show as -68. The other statuses are plain text without a terminator,
// hence the explicit length of 2.
std::string Show(FileStatus s) {
  if (s.code[0] == '9') return "9/" + std::to_string(static_cast<unsigned char>(s.code[1]));
  return std::string(s.code, 2);
}

// Advances of 1, 3 and 2 put 0, 2 and 1 empty lines before the records, so the file holds 3 * 101
// + 3 = 306 bytes.
TEST(PrintFile, WritesEachRecordAfterItsAdvance) {
  TestDir dir;
  const std::string path = dir / "PRNTFILE.DAT";
  PrintFile file;
  ASSERT_EQ(Show(file.OpenOutput(path.c_str())), "00");
  EXPECT_EQ(Show(file.WriteAfterAdvancing(Record('a').data(), kPrintRecordSize, 1)), "00");
  EXPECT_EQ(Show(file.WriteAfterAdvancing(Record('b').data(), kPrintRecordSize, 3)), "00");
  EXPECT_EQ(Show(file.WriteAfterAdvancing(Record('c').data(), kPrintRecordSize, 2)), "00");
  EXPECT_EQ(Show(file.Close()), "00");
  EXPECT_EQ(ReadFile(path), Record('a') + "\n" + "\n\n" + Record('b') + "\n" + "\n" +
                                Record('c') + "\n");
}

TEST(PrintFile, OpenReplacesWhatTheFileHeld) {
  TestDir dir;
  const std::string path = dir / "PRNTFILE.DAT";
  // Much longer than the 101 bytes written below, so anything the open failed to cut would show up
  // behind the record.
  testing::WriteFile(path, std::string(5000, 'x'));
  PrintFile file;
  ASSERT_EQ(Show(file.OpenOutput(path.c_str())), "00");
  ASSERT_EQ(Show(file.WriteAfterAdvancing(Record('a').data(), kPrintRecordSize, 1)), "00");
  ASSERT_EQ(Show(file.Close()), "00");
  EXPECT_EQ(ReadFile(path), Record('a') + "\n");
}

// One object goes through the wrong orders of calls and then the bad arguments. The steps build on
// each other: the refused second open must leave the first one usable, or the later writes would
// give "48" instead of "44".
TEST(PrintFile, OperationsOutOfTurnHaveTheirStatuses) {
  TestDir dir;
  const std::string path = dir / "PRNTFILE.DAT";
  PrintFile file;
  EXPECT_EQ(Show(file.WriteAfterAdvancing(Record('a').data(), kPrintRecordSize, 1)), "48");
  EXPECT_EQ(Show(file.Close()), "42");
  ASSERT_EQ(Show(file.OpenOutput(path.c_str())), "00");
  EXPECT_EQ(Show(file.OpenOutput(path.c_str())), "41");
  // The buffer still holds 100 characters; only the length passed is one short.
  EXPECT_EQ(Show(file.WriteAfterAdvancing(Record('a').data(), kPrintRecordSize - 1, 1)), "44");
  EXPECT_EQ(Show(file.WriteAfterAdvancing(Record('a').data(), kPrintRecordSize, 0)), "44");
  EXPECT_EQ(Show(file.WriteAfterAdvancing(Record('a').data(), kPrintRecordSize, 4)), "44");
  EXPECT_EQ(Show(file.WriteAfterAdvancing(nullptr, kPrintRecordSize, 1)), "44");
  EXPECT_EQ(Show(file.Close()), "00");
  EXPECT_EQ(Show(file.Close()), "42");
  // A refused write must leave nothing behind, not even the empty lines of its advance.
  EXPECT_EQ(ReadFile(path), "");
}

// Failures the operating system really reports, chosen so that they fail
// for root as well.
struct OpenFailure {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture; all they need comes
  // through the TestDir, in which they set up the obstacle first.
  std::string (*make)(const TestDir&);  // returns the path to open
  const char* status;
};

class PrintFileOpenFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(PrintFileOpenFailure, ReportsTheOperatingSystemError) {
  TestDir dir;
  const std::string path = GetParam().make(dir);
  PrintFile file;
  EXPECT_EQ(Show(file.OpenOutput(path.c_str())), GetParam().status);
  // A failed open must not leave the object counting as open, or a later open would be refused
  // with "41".
  EXPECT_FALSE(file.is_open());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PrintFileOpenFailure,
    ::testing::Values(
        OpenFailure{"DirectoryMissing",
                    [](const TestDir& d) { return d / "ZKMGRV100/PRNTFILE.DAT"; }, "9/9"},
        OpenFailure{"ParentIsARegularFile",
                    [](const TestDir& d) {
                      // A regular file used as a directory gives ENOTDIR, which shares its status
                      // with the missing directory of the case before.
                      testing::WriteFile(d / "ZKMGRV100", "a file, not a directory");
                      return d / "ZKMGRV100/PRNTFILE.DAT";
                    },
                    "9/9"},
        OpenFailure{"PathIsADirectory",
                    [](const TestDir& d) {
                      ::mkdir((d / "PRNTFILE.DAT").c_str(), 0755);
                      return d / "PRNTFILE.DAT";
                    },
                    "9/21"},
        OpenFailure{"NameTooLong",
                    [](const TestDir& d) { return d / std::string(300, 'N'); }, "9/188"},
        OpenFailure{"SymlinkLoopOnTheWay",
                    [](const TestDir& d) {
                      ::symlink((d / "loop").c_str(), (d / "loop").c_str());
                      // The link points to itself and stands in the middle of the path, so
                      // resolving the path fails with ELOOP. As the last component the same link
                      // gives "37", in the next case.
                      return d / "loop/PRNTFILE.DAT";
                    },
                    "9/4"},
        // A link in the print file's place is never followed.
        OpenFailure{"SymlinkInItsPlace",
                    [](const TestDir& d) {
                      ::symlink((d / "loop").c_str(), (d / "loop").c_str());
                      return d / "loop";
                    },
                    "37"},
        // A pipe without a reader must not make PRINT wait for one.
        OpenFailure{"PipeWithoutReader",
                    [](const TestDir& d) {
                      ::mkfifo((d / "PRNTFILE.DAT").c_str(), 0644);
                      // A non-blocking open for writing fails with ENXIO when no process has the
                      // pipe open for reading, and ENXIO maps to 27.
                      return d / "PRNTFILE.DAT";
                    },
                    "9/27"},
        OpenFailure{"EmptyName", [](const TestDir&) { return std::string(); }, "9/10"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// With a reader present the system lets the pipe be opened, so the refusal has to come from the
// check of the file type: 9/5, not 9/27.
TEST(PrintFile, PipeWithReaderIsNotAPrintFile) {
  TestDir dir;
  const std::string path = dir / "PRNTFILE.DAT";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  // O_NONBLOCK lets the reading end open at once; without it the call would wait for a writer.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  PrintFile file;
  EXPECT_EQ(Show(file.OpenOutput(path.c_str())), "9/5");
  ::close(reader);
}

TEST(PrintFile, TooManyOpenFilesIsReported) {
  TestDir dir;
  const std::string path = dir / "PRNTFILE.DAT";
  // dup returns the lowest free descriptor number. With 0 to 2 in use that is 3, and a limit of 3
  // then leaves no number for the open to take.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  PrintFile file;
  {
    ScopedLimit no_more_files(RLIMIT_NOFILE, static_cast<rlim_t>(lowest_free));
    EXPECT_EQ(Show(file.OpenOutput(path.c_str())), "9/14");
  }
  // The limit ended with the block above, so the same object can now open the file: the earlier
  // failure left no trace in it.
  EXPECT_EQ(Show(file.OpenOutput(path.c_str())), "00");
}

TEST(PrintFile, WritePastTheFileSizeLimitFailsAndLaterWritesToo) {
  TestDir dir;
  const std::string path = dir / "PRNTFILE.DAT";
  PrintFile file;
  ASSERT_EQ(Show(file.OpenOutput(path.c_str())), "00");
  {
    // The first record takes 101 bytes. The second gets 49 more in before the limit stops it, and
    // the third finds no room at all.
    ScopedLimit small_files(RLIMIT_FSIZE, 150);
    EXPECT_EQ(Show(file.WriteAfterAdvancing(Record('a').data(), kPrintRecordSize, 1)), "00");
    EXPECT_EQ(Show(file.WriteAfterAdvancing(Record('b').data(), kPrintRecordSize, 1)), "9/194");
    EXPECT_EQ(Show(file.WriteAfterAdvancing(Record('c').data(), kPrintRecordSize, 1)), "9/194");
  }
  // The failed writes have been reported already; closing does not report them again.
  EXPECT_EQ(Show(file.Close()), "00");
  // 101 + 49 bytes: the part of the second record that fitted stays in the file.
  EXPECT_EQ(ReadFile(path).size(), 150u);
}

struct ErrnoCase {
  int err;
  // The operation is part of the case because it can change the result: EINVAL gives 4 on open but
  // 100 on write.
  FileOp op;
  const char* status;
};

std::string ErrnoCaseName(const ::testing::TestParamInfo<ErrnoCase>& param_info) {
  // Indexed by the value of FileOp, so the order must match its enumerators.
  static constexpr const char* kOps[] = {"Open", "Write", "Close"};
  const int err = param_info.param.err;
  // strerrorname_np is a GNU extension that returns null for a number it does not know. Zero is no
  // error and is named apart. Including the operation keeps EINVALOnOpen and EINVALOnWrite
  // distinct, as gtest needs unique names.
  const char* errno_name = err == 0 ? nullptr : strerrorname_np(err);
  return std::string(errno_name ? errno_name : "NoError") + "On" +
         kOps[static_cast<int>(param_info.param.op)];
}

class ErrnoMapping : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMapping, GivesTheDocumentedStatus) {
  EXPECT_EQ(Show(FileStatusOfErrno(GetParam().err, GetParam().op)), GetParam().status);
}

// The last two rows are the fallback: an errno without a row of its own, and 0, which still gives
// "30" and not success.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoMapping,
    ::testing::Values(
        ErrnoCase{ENOENT, FileOp::kOpen, "9/9"}, ErrnoCase{ENOTDIR, FileOp::kOpen, "9/9"},
        ErrnoCase{EACCES, FileOp::kOpen, "9/37"}, ErrnoCase{EPERM, FileOp::kOpen, "9/37"},
        ErrnoCase{EROFS, FileOp::kOpen, "9/30"}, ErrnoCase{ENOSPC, FileOp::kWrite, "9/28"},
        ErrnoCase{EDQUOT, FileOp::kWrite, "9/7"}, ErrnoCase{EFBIG, FileOp::kWrite, "9/194"},
        ErrnoCase{EIO, FileOp::kClose, "9/24"}, ErrnoCase{EISDIR, FileOp::kOpen, "9/21"},
        ErrnoCase{ENAMETOOLONG, FileOp::kOpen, "9/188"}, ErrnoCase{ELOOP, FileOp::kOpen, "9/4"},
        ErrnoCase{EINVAL, FileOp::kOpen, "9/4"}, ErrnoCase{EINVAL, FileOp::kWrite, "9/100"},
        ErrnoCase{EMFILE, FileOp::kOpen, "9/14"}, ErrnoCase{ENFILE, FileOp::kOpen, "9/14"},
        ErrnoCase{ENOMEM, FileOp::kOpen, "9/1"}, ErrnoCase{EBUSY, FileOp::kOpen, "9/20"},
        ErrnoCase{ETXTBSY, FileOp::kOpen, "9/20"}, ErrnoCase{EAGAIN, FileOp::kWrite, "9/20"},
        ErrnoCase{ENXIO, FileOp::kOpen, "9/27"}, ErrnoCase{ENODEV, FileOp::kOpen, "9/27"},
        ErrnoCase{EEXIST, FileOp::kOpen, "9/36"}, ErrnoCase{EBADF, FileOp::kWrite, "9/34"},
        ErrnoCase{EPIPE, FileOp::kWrite, "9/42"}, ErrnoCase{ECONNRESET, FileOp::kWrite, "30"},
        ErrnoCase{0, FileOp::kClose, "30"}),
    ErrnoCaseName);

}  // namespace
}  // namespace zk
