/*
 * Runs the create and delete routines against a real directory under /tmp. The fixture points
 * ZK_DRIVE_C at a directory that does not exist yet, so paths on drive C: land below it, and the
 * tests compare the returned status with what is then on disk. Files put beside the drive
 * directory, in the same base, show whether a call reached outside the drive.
 */
#include "manager/platform/file_routines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zk {
namespace {

namespace fs = std::filesystem;

class FileRoutines : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zk-drive-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ / "drive-c";  // not there yet: the first routine makes it
    // Copied because setenv() may invalidate the pointer. An unset variable stays nullopt, so
    // TearDown() removes it instead of leaving it empty.
    const char* old = std::getenv("ZK_DRIVE_C");
    if (old != nullptr) old_ = old;
    setenv("ZK_DRIVE_C", root_.c_str(), 1);
  }
  void TearDown() override {
    if (old_) {
      setenv("ZK_DRIVE_C", old_->c_str(), 1);
    } else {
      unsetenv("ZK_DRIVE_C");
    }
    fs::remove_all(base_);
  }
  fs::path base_, root_;
  std::optional<std::string> old_;
};

TEST_F(FileRoutines, CreateDirMakesTheDriveAndTheDirectory) {
  EXPECT_EQ(CBL_CREATE_DIR("C:\\ZKMGRV100 "), kFileOk);
  EXPECT_TRUE(fs::is_directory(root_ / "ZKMGRV100"));
  EXPECT_EQ(CBL_CREATE_DIR("C:\\ZKMGRV100 "), kFileExists);
}

TEST_F(FileRoutines, CreateDirNeedsTheParent) {
  EXPECT_EQ(CBL_CREATE_DIR("C:\\A\\B"), kFileNotFound);
}

TEST_F(FileRoutines, DeleteFileRemovesOnlyFiles) {
  ASSERT_EQ(CBL_CREATE_DIR("C:\\ZKMGRV100"), kFileOk);
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the delete.
  std::ofstream(root_ / "ZKMGRV100" / "PRNTFILE.DAT") << "x";
  EXPECT_EQ(CBL_DELETE_FILE("C:\\ZKMGRV100\\PRNTFILE.DAT "), kFileOk);
  EXPECT_FALSE(fs::exists(root_ / "ZKMGRV100" / "PRNTFILE.DAT"));
  EXPECT_EQ(CBL_DELETE_FILE("C:\\ZKMGRV100\\PRNTFILE.DAT "), kFileNotFound);
  EXPECT_EQ(CBL_DELETE_FILE("C:\\ZKMGRV100"), kFileIsDirectory);
  EXPECT_TRUE(fs::is_directory(root_ / "ZKMGRV100"));
}

TEST_F(FileRoutines, DeleteFileRemovesALinkNotItsTarget) {
  std::ofstream(base_ / "outside") << "keep";
  ASSERT_EQ(CBL_CREATE_DIR("C:\\D"), kFileOk);
  fs::create_symlink(base_ / "outside", root_ / "D" / "LINK");
  EXPECT_EQ(CBL_DELETE_FILE("C:\\D\\LINK"), kFileOk);
  EXPECT_TRUE(fs::exists(base_ / "outside"));
}

TEST_F(FileRoutines, PathsLeavingTheDriveAreRefused) {
  std::ofstream(base_ / "victim") << "keep";
  EXPECT_EQ(CBL_DELETE_FILE("C:\\..\\victim"), kFileBadName);
  EXPECT_EQ(CBL_CREATE_DIR("C:\\..\\evil"), kFileBadName);
  // Another drive letter is a bad name; kFileNoDrive is kept for C: without a host directory.
  EXPECT_EQ(CBL_DELETE_FILE("D:\\victim"), kFileBadName);
  EXPECT_TRUE(fs::exists(base_ / "victim"));
  EXPECT_FALSE(fs::exists(base_ / "evil"));
}

TEST_F(FileRoutines, NoDriveWithoutAnyHome) {
  unsetenv("ZK_DRIVE_C");
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
  std::optional<std::string> saved_xdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(CBL_CREATE_DIR("C:\\ZKMGRV100"), kFileNoDrive);
  if (saved_home) setenv("HOME", saved_home->c_str(), 1);
  if (saved_xdg) setenv("XDG_DATA_HOME", saved_xdg->c_str(), 1);
}

}  // namespace
}  // namespace zk
