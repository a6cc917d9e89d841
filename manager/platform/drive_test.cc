/*
 * Checks the drive mapping in two parts. A table of drive paths runs through MapDrivePath under
 * "/root", which is only compared as text and need not exist. The DriveRootEnv tests change the
 * process environment to check the order in which DriveCRoot looks at its three variables; their
 * fixture saves the variables before a test and puts them back afterwards.
 */
#include "manager/platform/drive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zk {
namespace {

struct MapCase {
  const char* name;
  // A std::string, not a C string, so that a case can hold an embedded NUL.
  std::string drive_path;
  const char* host;  // under "/root"; nullptr: refused
};

class DriveMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(DriveMapping, MapsUnderTheRootOrRefuses) {
  const MapCase& c = GetParam();
  const auto mapped = MapDrivePath(c.drive_path, "/root");
  if (c.host == nullptr) {
    // The streamed value is evaluated only when the check fails, which is when there is a path to
    // show.
    EXPECT_FALSE(mapped.has_value()) << *mapped;
  } else {
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(mapped->string(), c.host);
  }
}

// The explicit length 11 in NulEndsTheName keeps the ".." parts after the NUL in the input, so the
// case shows that they are cut off before they could be refused. TooLongRefused has 3 + 300 = 303
// characters, over the limit of 260. The lambda names each test after its case, so the names must
// be unique.
INSTANTIATE_TEST_SUITE_P(
    Paths, DriveMapping,
    ::testing::Values(
        MapCase{"WorkDirectory", "C:\\ZKMGRV100 ", "/root/ZKMGRV100"},
        MapCase{"PrintFile", "C:\\ZKMGRV100\\PRNTFILE.DAT ", "/root/ZKMGRV100/PRNTFILE.DAT"},
        MapCase{"TrailingSpacesAreNotTheName", "C:\\A B   ", "/root/A B"},
        MapCase{"LowerCaseDrive", "c:\\X", "/root/X"},
        MapCase{"ForwardSlashes", "C:/X/Y", "/root/X/Y"},
        MapCase{"DoubleSeparators", "C:\\\\X\\\\Y\\", "/root/X/Y"},
        MapCase{"DotComponents", "C:\\.\\X\\.", "/root/X"},
        MapCase{"DriveAlone", "C:", "/root"},
        MapCase{"DriveRelative", "C:X", "/root/X"},
        MapCase{"NulEndsTheName", std::string("C:\\X\0\\..\\..", 11), "/root/X"},
        MapCase{"DotDotRefused", "C:\\..\\etc", nullptr},
        MapCase{"DotDotInsideRefused", "C:\\A\\..\\..\\B", nullptr},
        MapCase{"DotDotWithSlashRefused", "C:/../x", nullptr},
        MapCase{"OtherDriveRefused", "D:\\X", nullptr},
        MapCase{"NoDriveRefused", "\\ZKMGRV100", nullptr},
        MapCase{"AbsoluteHostPathRefused", "/etc/passwd", nullptr},
        MapCase{"ColonInNameRefused", "C:\\A:B", nullptr},
        MapCase{"ControlCharacterRefused", "C:\\A\nB", nullptr},
        MapCase{"EmptyRefused", "", nullptr},
        MapCase{"AllSpacesRefused", "        ", nullptr},
        MapCase{"TooLongRefused", "C:\\" + std::string(300, 'A'), nullptr}),
    [](const ::testing::TestParamInfo<MapCase>& p) { return std::string(p.param.name); });

class DriveRootEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("ZK_DRIVE_C", drive_);
    Save("XDG_DATA_HOME", xdg_);
    Save("HOME", home_);
  }
  void TearDown() override {
    Restore("ZK_DRIVE_C", drive_);
    Restore("XDG_DATA_HOME", xdg_);
    Restore("HOME", home_);
  }
  // The slot stays empty for an unset variable, and Restore then unsets it again; a variable set
  // to an empty string is restored as such.
  static void Save(const char* name, std::optional<std::string>& slot) {
    const char* v = std::getenv(name);
    if (v != nullptr) slot = v;
  }
  static void Restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      setenv(name, slot->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> drive_, xdg_, home_;
};

TEST_F(DriveRootEnv, EnvironmentVariableWins) {
  setenv("ZK_DRIVE_C", "/tmp/drive-c", 1);
  setenv("XDG_DATA_HOME", "/xdg", 1);
  EXPECT_EQ(DriveCRoot()->string(), "/tmp/drive-c");
}

// XDG_DATA_HOME is tried absolute, then relative, then unset; the last two must both fall through
// to HOME.
TEST_F(DriveRootEnv, DataHomeThenHome) {
  unsetenv("ZK_DRIVE_C");
  setenv("XDG_DATA_HOME", "/xdg", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(DriveCRoot()->string(), "/xdg/zkpps");
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(DriveCRoot()->string(), "/home/u/.local/share/zkpps");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(DriveCRoot()->string(), "/home/u/.local/share/zkpps");
}

TEST_F(DriveRootEnv, NothingSet) {
  unsetenv("ZK_DRIVE_C");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_FALSE(DriveCRoot().has_value());
}

}  // namespace
}  // namespace zk
