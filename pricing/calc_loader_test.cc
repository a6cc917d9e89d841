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
  char why[kLastErrorSize] = "";
  const CalcEntry entry = LoadEntryByName(c.name, why, sizeof why);
  if (c.want_mark != 0) {
    ASSERT_NE(entry, nullptr) << why;
    EXPECT_EQ(entry(nullptr, nullptr, nullptr, nullptr), c.want_mark);
  } else {
    EXPECT_EQ(entry, nullptr);
    EXPECT_NE(std::string(why).find(c.want_reason), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Names, CalcLoaderTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& test_case) { return std::string(test_case.param.case_name); });

TEST(CalcLoaderTest, BindingAgainGivesTheSameEntry) {
  char why[kLastErrorSize];
  EXPECT_EQ(LoadEntryByName("ZKTST001", why, sizeof why), LoadEntryByName("ZKTST001", why, sizeof why));
}

TEST(CalcLoaderTest, ReasonIsCutToTheBuffer) {
  char why[16];
  EXPECT_EQ(LoadEntryByName("ZKNONE02", why, sizeof why), nullptr);
  EXPECT_EQ(std::string(why), "cannot load cal");
}

TEST(CalcLoaderTest, NumbersOutsideTheNameTableAreRefused) {
  char why[kLastErrorSize];
  EXPECT_EQ(LoadCalculator(-1, why, sizeof why), nullptr);
  EXPECT_EQ(LoadCalculator(kCalcCount, why, sizeof why), nullptr);
  EXPECT_STREQ(why, "no calculator number 6");
}

}  // namespace
}  // namespace zk
