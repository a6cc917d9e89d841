// Loading calculator libraries by name, with stand-in libraries built for
// this test: the private directory beside the driver code first, then the
// library beside it, then the loader's search path (the test runs with
// LD_LIBRARY_PATH=<its dir>/search).
#include "pricing/calc_loader.h"

#include <gtest/gtest.h>

#include <string>

namespace zk {
namespace {

struct LoadCase {
  const char* case_name;
  const char* name;
  int want_mark;            // what the bound entry returns; 0: not bound
  const char* want_reason;  // part of the reason when not bound
};

const LoadCase kLoadCases[] = {
    {"BesideTheDriverCode", "ZKTST001", 1, nullptr},
    {"OnTheSearchPath", "ZKTST002", 2, nullptr},
    {"BesideWinsOverSearchPath", "ZKTST004", 4, nullptr},
    {"PrivateDirectoryWinsOverBeside", "ZKTST005", 5, nullptr},
    {"LibraryWithoutEntry", "ZKTST003", 0, "calculator library libZKTST003.so has no entry ZKTST003"},
    {"NoSuchLibrary", "ZKNONE01", 0, "cannot load calculator ZKNONE01: "},
    {"NoSuchLibraryNamesThePrivateDirectory", "ZKNONE01", 0, "/zkpps/libZKNONE01.so: "},
    {"NoSuchLibraryNamesTheFile", "ZKNONE01", 0, "; libZKNONE01.so: "},
    {"EmptyName", "", 0, "is not 1 to 8 characters"},
    {"NineCharacterName", "ZKCAL1000", 0, "is not 1 to 8 characters"},
};

class CalcLoaderTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(CalcLoaderTest, BindsByNameOrSaysWhy) {
  const LoadCase& c = GetParam();
  CalcEntry entry = nullptr;
  const Status status = LoadEntryByName(c.name, entry);
  if (c.want_mark != 0) {
    ASSERT_TRUE(status.ok()) << status.reason();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(nullptr, nullptr, nullptr, nullptr), c.want_mark);
  } else {
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(entry, nullptr);
    EXPECT_NE(status.reason().find(c.want_reason), std::string::npos) << status.reason();
  }
}

INSTANTIATE_TEST_SUITE_P(Names, CalcLoaderTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& test_case) { return std::string(test_case.param.case_name); });

TEST(CalcLoaderTest, BindingAgainGivesTheSameEntry) {
  CalcEntry first = nullptr, again = nullptr;
  ASSERT_TRUE(LoadEntryByName("ZKTST001", first).ok());
  ASSERT_TRUE(LoadEntryByName("ZKTST001", again).ok());
  EXPECT_EQ(first, again);
}

TEST(CalcLoaderTest, NumbersOutsideTheNameTableAreRefused) {
  CalcEntry entry = nullptr;
  EXPECT_FALSE(LoadCalculator(-1, entry).ok());
  const Status status = LoadCalculator(kCalcCount, entry);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.reason(), "no calculator number 6");
  EXPECT_EQ(entry, nullptr);
}

}  // namespace
}  // namespace zk
