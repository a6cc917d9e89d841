/*
 * Checks the printed worksheet in three ways: its whole text against stored fixtures, chosen
 * column ranges of one record, and rules that hold for arbitrary bytes. Build turns a claim into a
 * worksheet with a fixed print date, Text gives the characters compared with a fixture, and
 * Columns cuts out the part a case looks at. Tests build their own claim and worksheet, so they
 * can run in any order.
 */
#include "manager/worksheet.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>

#include "test_support/worksheet_fixtures.h"

namespace zk {
namespace {

using testing::Claim;
using testing::Put;

// Without an hour and minute the worksheet gets the fixtures' clock, which the byte comparison
// depends on; the header time cases pass their own.
Worksheet Build(const Claim& c, int hour = testing::kFixtureHour,
                int minute = testing::kFixtureMinute) {
  Worksheet sheet;
  BuildWorksheet(c.form, c.bill, testing::kFixturePrintDate, TimeOfDay{hour, minute}, sheet);
  return sheet;
}

// The result of WorksheetText serves as the length, so the text needs no terminating null.
std::string Text(const Worksheet& sheet) {
  char buf[kWorksheetTextMaxSize];
  return std::string(buf, WorksheetText(sheet, buf));
}

// Columns first..last (counted from 1) of a record.
std::string Columns(const WorksheetRecord& r, std::size_t first, std::size_t last) {
  // Columns 47 to 56 start at offset 46 and take 10 characters; first must be at least 1 and last
  // within the record's text.
  return std::string(r.text + first - 1, last - first + 1);
}

// Records by their place in the record order (0-based).
constexpr std::size_t kRecA = 0, kRecG = 8, kRecI = 10, kRecH = 9, kRecR = 18, kRecX = 28, kRecY2 = 30,
                      kRecZ = 33, kRecAF = 42;

class WorksheetFixture : public ::testing::TestWithParam<Claim (*)()> {};

TEST_P(WorksheetFixture, MatchesFixtureByteForByte) {
  const Claim c = GetParam()();
  const std::string expected = testing::ReadFixture(c.name);
  ASSERT_FALSE(expected.empty()) << "missing fixture " << c.name;
  EXPECT_EQ(Text(Build(c)), expected);
}

TEST_P(WorksheetFixture, EveryRecordIsOneHundredPrintableCharacters) {
  const Worksheet sheet = Build(GetParam()());
  for (const WorksheetRecord& r : sheet) {
    // Content ends at column 96 at the latest; the last four columns stay blank.
    EXPECT_EQ(Columns(r, 97, 100), "    ");
    for (char ch : r.text) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7e);
  }
}

// The builder runs once more just for the claim's name, which must be unique here and made of
// characters GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Claims, WorksheetFixture,
                         ::testing::Values(&testing::BeforeAnyClaim, &testing::Claim2006,
                                           &testing::Claim2007, &testing::Claim2009,
                                           &testing::HomeDialysis2010),
                         [](const auto& param_info) { return std::string(param_info.param().name); });

TEST(Worksheet, RecordOrderAdvancesMakeSeventyOneLines) {
  const Worksheet sheet = Build(testing::Claim2006());
  // One advance per record in print order. The rows of 17, 17 and 16 entries add up to 30, 20 and
  // 21, the 71 checked below, so a spacing change has to touch both.
  const int expected[kWorksheetRecordCount] = {1, 1, 3, 1, 1, 2, 1, 2, 2, 2, 2, 3, 3, 1, 1, 2, 2,
                                               1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 3, 1, 1, 1, 1,
                                               3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 2, 1};
  int lines = 0;
  for (std::size_t i = 0; i < kWorksheetRecordCount; ++i) {
    EXPECT_EQ(sheet[i].advance_lines, expected[i]) << "record " << i;
    lines += sheet[i].advance_lines;
  }
  EXPECT_EQ(lines, 71);
}

struct HourCase {
  int hour;
  int minute;
  const char* shown;  // columns 47..56
};

class HeaderTime : public ::testing::TestWithParam<HourCase> {};

TEST_P(HeaderTime, PrintsTwelveHourClock) {
  const HourCase& t = GetParam();
  const Worksheet sheet = Build(testing::BeforeAnyClaim(), t.hour, t.minute);
  EXPECT_EQ(Columns(sheet[kRecA], 47, 56), t.shown);
  EXPECT_EQ(Columns(sheet[kRecA], 41, 46), "TIME: ");
}

INSTANTIATE_TEST_SUITE_P(
    Hours, HeaderTime,
    ::testing::Values(HourCase{0, 5, " 0:05 A.M."},    // a leading zero becomes a space
                      HourCase{12, 30, "12:30 P.M."},  // noon hour is P.M.
                      HourCase{15, 7, " 3:07 P.M."},   // 13..23 print as 1..11
                      HourCase{1, 0, " 1:00 A.M."}, HourCase{9, 59, " 9:59 A.M."},
                      HourCase{10, 0, "10:00 A.M."}, HourCase{11, 59, "11:59 A.M."},
                      HourCase{13, 0, " 1:00 P.M."}, HourCase{21, 45, " 9:45 P.M."},
                      HourCase{22, 10, "10:10 P.M."}, HourCase{23, 59, "11:59 P.M."}),
    [](const auto& param_info) {
      // Hour and minute join into one number that keeps the names distinct: 15:07 gives At1507 and
      // 0:05 gives At5.
      return "At" + std::to_string(param_info.param.hour * 100 + param_info.param.minute);
    });

TEST(Worksheet, HeaderDateIsTheStartUpDateAsMonthDayYear) {
  Worksheet sheet;
  // Year, month and day without a terminating null; the header reorders them.
  const char date[8] = {'2', '0', '0', '9', '1', '2', '3', '1'};
  BuildWorksheet(testing::InitialForm(), testing::FreshBill(), date, TimeOfDay{8, 0}, sheet);
  EXPECT_EQ(Columns(sheet[kRecA], 14, 35), "PRINT DATE: 12/31/2009");
  EXPECT_EQ(Columns(sheet[kRecA], 62, 83), "VERSION: QT-01.5_M10.0");
}

struct EditCase {
  const char* name;
  void (*set)(FormDataBlock&);
  std::size_t record;
  std::size_t first, last;  // columns
  const char* shown;
};

class EditPicture : public ::testing::TestWithParam<EditCase> {};

// A case overwrites one field of the 2009 claim and compares only that field's columns, so an edit
// that shifts by one column fails.
TEST_P(EditPicture, KeepsDigitPositionsAndEndColumn) {
  const EditCase& e = GetParam();
  Claim c = testing::Claim2009();
  e.set(c.form);
  EXPECT_EQ(Columns(Build(c)[e.record], e.first, e.last), e.shown);
}

// The fields hold digits with an implied decimal point: weight 00005 has two decimals and prints
// as 0.05, wage index 008885 has four and prints as 0.8885. Leading zeros become spaces, except
// the one just before the point.
INSTANTIATE_TEST_SUITE_P(
    Fields, EditPicture,
    ::testing::Values(
        EditCase{"WeightLargest", [](FormDataBlock& f) { Put(f.weight, "99999"); }, kRecG, 43, 49,
                 " 999.99"},
        EditCase{"WeightBelowOne", [](FormDataBlock& f) { Put(f.weight, "00005"); }, kRecG, 43, 49,
                 "   0.05"},
        EditCase{"HeightNotDigits", [](FormDataBlock& f) { Put(f.height, "1x0 5"); }, kRecH, 43,
                 49, "  1x0 5"},
        EditCase{"ShareZero", [](FormDataBlock& f) { Put(f.msa_share, "000"); }, kRecR, 16, 21,
                 "   0 %"},
        EditCase{"ShareFull", [](FormDataBlock& f) { Put(f.msa_share, "100"); }, kRecR, 16, 21,
                 " 100 %"},
        EditCase{"AmountLargest", [](FormDataBlock& f) { Put(f.msa_wage_amount, "999999"); },
                 kRecR, 59, 66, " 9999.99"},
        // The nine-digit rates print in full rather than lose digits.
        EditCase{"CaseMixRateOverTenThousand",
                 [](FormDataBlock& f) { Put(f.case_mix_rate, "001234567"); }, kRecX, 55, 66,
                 "    12345.67"},
        EditCase{"CompositeRateLargest",
                 [](FormDataBlock& f) { Put(f.composite_rate, "999999999"); }, kRecZ, 55, 66,
                 "  9999999.99"},
        EditCase{"CompositeRateUnderTenThousand",
                 [](FormDataBlock& f) { Put(f.composite_rate, "000999999"); }, kRecZ, 55, 66,
                 "     9999.99"},
        EditCase{"AddOnShown", [](FormDataBlock& f) { Put(f.addon_amount, "05"); }, kRecY2, 60,
                 63, "   5"},
        EditCase{"AddOnNoneIsBlank", [](FormDataBlock& f) { Put(f.addon_amount, "00"); }, kRecY2,
                 60, 63, "    "},
        EditCase{"WageIndexLargest", [](FormDataBlock& f) { Put(f.wage_index, "999999"); },
                 kRecAF, 85, 92, " 99.9999"},
        EditCase{"WageIndexBelowOne", [](FormDataBlock& f) { Put(f.wage_index, "008885"); },
                 kRecAF, 85, 92, "  0.8885"},
        EditCase{"UnprintableTextShownAsQuestionMarks",
                 [](FormDataBlock& f) {
                   Put(f.patient_id, "AB\n\tC");
                   // Index 5 follows the five characters just put. The newline, the tab and this
                   // byte above 0x7e each become one question mark, so the columns after them do
                   // not move.
                   f.patient_id[5] = static_cast<char>(0xC3);
                 },
                 kRecI, 55, 67, "AB??C?       "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Any bytes in the form, the claim and the date make a worksheet of 50
// printable records in the fixed order.
TEST(Worksheet, AnyBytesMakeFiftyPrintableRecords) {
  // A fixed seed repeats the same 200 rounds, so a failure can be reproduced.
  std::mt19937 rng(20100415);
  std::uniform_int_distribution<int> byte(0, 255);
  // Advances belong to the record's place and not to its content, so one ordinary claim can serve
  // as reference for random ones.
  const Worksheet reference = Build(testing::Claim2006());
  for (int round = 0; round < 200; ++round) {
    FormDataBlock form;
    BillRecord bill;
    char date[8];
    for (char& ch : std::span(reinterpret_cast<char*>(&form), sizeof form)) ch = static_cast<char>(byte(rng));
    for (char& ch : std::span(reinterpret_cast<char*>(&bill), sizeof bill)) ch = static_cast<char>(byte(rng));
    for (char& ch : date) ch = static_cast<char>(byte(rng));
    Worksheet sheet;
    // The clock is the one input kept in range: hours 0 to 23, minutes 0 to 59.
    BuildWorksheet(form, bill, date, TimeOfDay{round % 24, round % 60}, sheet);
    for (std::size_t i = 0; i < kWorksheetRecordCount; ++i) {
      EXPECT_EQ(sheet[i].advance_lines, reference[i].advance_lines);
      // ASSERT stops at the first bad character, where EXPECT could flood the log with one failure
      // per character.
      for (char ch : sheet[i].text) ASSERT_TRUE(ch >= 0x20 && ch <= 0x7e);
    }
  }
}

}  // namespace
}  // namespace zk
