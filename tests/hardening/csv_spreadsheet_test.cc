// Claims as a spreadsheet exports them (ZKMGR100 --batch --input csv), run
// as a user runs the program: empty lines and rows of empty cells are
// skipped, counted in the summary, and leave the exit status 0; ISO dates
// and numbers with spaces around them price as the claim written plainly;
// a cell that is refused says what form it wants.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support/program_run.h"

namespace {

using zk::batch::testing::ProgramRun;
using zk::batch::testing::RunProgram;

const std::string kHeader =
    "bill_thru_date,bill_birth_date,bill_height,bill_weight,bill_provider_type,bill_cbsa_code,bill_rev_code,"
    "bill_cond_code\n";
const std::string kPlain = "20100615,19450101,170,70,41,\"   01\",0821,";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A CSV output line without its line number.
std::string AfterLineNumber(const std::string& line) { return line.substr(line.find(',')); }

TEST(CsvSpreadsheet, EmptyRowsAreSkippedAndCountedAndTheRunSucceeds) {
  const ProgramRun plain = RunProgram(ZK_ZKMGR100, {"--batch", "-", "--input", "csv", "--output", "csv", "--quiet"},
                                      kHeader + kPlain + "\n");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::vector<std::string> want = Lines(plain.out);
  ASSERT_EQ(want.size(), 1u);
  ASSERT_EQ(want[0].rfind("2,priced,,", 0), 0u) << want[0];

  // Lines 3, 4 and 6 are empty rows; line 6 is the empty line at the end.
  const std::string spreadsheet = "2010-06-15,1945-01-01,\" 170\",70 ,41,\"   01\",0821,";
  const std::string input = kHeader + spreadsheet + "\n,,,,,,,\n\n" + spreadsheet + "\r\n\n";
  const ProgramRun run = RunProgram(ZK_ZKMGR100, {"--batch", "-", "--input", "csv", "--output", "csv"}, input);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> got = Lines(run.out);
  ASSERT_EQ(got.size(), 2u) << run.out;
  EXPECT_EQ(got[0].rfind("2,priced,,", 0), 0u) << got[0];
  EXPECT_EQ(got[1].rfind("5,priced,,", 0), 0u) << got[1];
  for (const std::string& line : got) EXPECT_EQ(AfterLineNumber(line), AfterLineNumber(want[0]));
  EXPECT_NE(run.err.find("batch: 5 lines: 2 claims priced (2 paid, 0 not paid), 0 lines rejected; total paid "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("; 3 empty rows skipped; "), std::string::npos) << run.err;
}

TEST(CsvSpreadsheet, RefusedCellsSayWhatFormTheyWant) {
  const std::string input = kHeader + "20100615,19450101,\"1,70\",70,41,\"   01\",0821,\n" +
                            "2010/06/15,19450101,170,70,41,\"   01\",0821,\n" + kPlain + "\n";
  const ProgramRun run =
      RunProgram(ZK_ZKMGR100, {"--batch", "-", "--input", "csv", "--output", "csv", "--quiet"}, input);
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> got = Lines(run.out);
  ASSERT_EQ(got.size(), 3u) << run.out;
  EXPECT_EQ(got[0].rfind("2,rejected,bill_height: not a number (digits with or without a point),", 0), 0u) << got[0];
  EXPECT_EQ(got[1].rfind("3,rejected,bill_thru_date: 10 characters (a date is CCYYMMDD or CCYY-MM-DD),", 0), 0u)
      << got[1];
  EXPECT_EQ(got[2].rfind("4,priced,,", 0), 0u) << got[2];
}

}  // namespace
