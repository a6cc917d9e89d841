/*
 * Builds whole reports in memory and checks them character by character. A fixture prices sample
 * claims, appends claim and rejected lines to one buffer while a tally counts the same lines, then
 * adds the totals made from that tally, and its tests look at pages, columns and sums in the split
 * text. Separate tests compare single claim lines with a second, plainly written formatter over
 * several record patterns and random records, and check the heading lines alone. Line numbers must
 * be passed from 1 upwards, since the layout places page headings by them.
 */
#include "batch/report_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pricing/field_catalogue.h"
#include "pricing/return_codes.h"
#include "test_support/test_engine.h"

namespace zk::batch {
namespace {

// The LF is dropped from each line, so a full report line has 133 characters here, not 134. A
// final LF gives no extra empty element, and its absence would not show either, which is why the
// LF is checked on the unsplit text.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ReportLayoutTest : public ::testing::Test {
 protected:
  ReportLayout layout_{"2024-05-01", "claims.txt", "sample"};
  std::unique_ptr<ClaimPricer> pricer_ = testing::TestEngine().NewPricer();

  // The report of `n` claims, every tenth line rejected for its length.
  std::string Report(std::uint64_t n, Tally* tally_out = nullptr) {
    // Holds the detail pages only; the totals come back as a string of their own and are joined on
    // at the end.
    OutBuffer out(ReportLayout::MaxBytes(n));
    Tally tally;
    for (std::uint64_t line_no = 1; line_no <= n; ++line_no) {
      if (line_no % 10 == 0) {
        layout_.AppendRejected(line_no, {LineFault::kWrongLength, 0, 0}, 98, out);
        tally.AddRejected(LineFault::kWrongLength);
        continue;
      }
      // Provider type "99" makes the pricer return code 52, which gives each report some unpaid
      // claims; "41" is paid.
      std::string text = testing::TestClaim(line_no % 7 == 0 ? "99" : "41");
      PpsRecord pps;
      pricer_->Price(AsBill(text.data()), pps);
      tally.AddClaim(pps);
      layout_.AppendClaim(line_no, AsBill(text.data()), pps, out);
    }
    if (tally_out) *tally_out = tally;
    return std::string(out.view()) + layout_.Totals(tally);
  }
};

TEST_F(ReportLayoutTest, EveryLineHas133CharactersAndCarriageControl) {
  // 3 * 55 + 7 = 172 input lines give three full detail pages, a fourth with 7 lines, and the
  // totals, so every kind of line passes through the check.
  const std::string report = Report(3 * kDetailLinesPerPage + 7);
  ASSERT_EQ(report.back(), '\n');
  for (const std::string& line : SplitLines(report)) {
    EXPECT_EQ(line.size(), kReportLineLen) << line;
    EXPECT_TRUE(line[0] == '1' || line[0] == ' ') << line;
  }
}

TEST_F(ReportLayoutTest, PagesBreakEveryPageOfLinesWithNumberedHeadings) {
  const std::uint64_t n = 2 * kDetailLinesPerPage + 1;  // three detail pages, then totals
  const std::vector<std::string> lines = SplitLines(Report(n));
  std::vector<std::size_t> page_starts;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i][0] == '1') page_starts.push_back(i);
  // Full pages of 60 lines; the last detail page holds one line; the
  // totals start a page of their own.
  const std::vector<std::size_t> expected = {0, kPageLines, 2 * kPageLines,
                                             2 * kPageLines + kHeadingLines + 1};
  // With 111 input lines the pages start at 0, 60 and 120, and the totals at 120 + 5 + 1 = 126.
  // Comparing the whole vector also holds the totals to one page, as another '1' line would add a
  // fifth entry.
  ASSERT_EQ(page_starts, expected);
  for (std::size_t p = 0; p < page_starts.size(); ++p) {
    const std::string& title = lines[page_starts[p]];
    EXPECT_EQ(title.substr(1, 29), "ZKMGR100 BATCH PRICING REPORT");
    EXPECT_NE(title.find("DATA SET: SAMPLE - PAYMENTS ARE NOT OFFICIAL"), std::string::npos);
    EXPECT_NE(title.find("RUN DATE 2024-05-01"), std::string::npos);
    const std::string number = std::to_string(p + 1);
    // The page number ends at the last character of the line whatever its length, and the
    // numbering runs on from the detail pages into the totals, which are page 4 here.
    EXPECT_EQ(title.substr(kReportLineLen - number.size()), number);
    EXPECT_EQ(title.substr(116, 4), "PAGE");
    EXPECT_EQ(lines[page_starts[p] + 1].substr(1, 17), "INPUT: claims.txt");
  }
  // The first detail line of page 2 is input line 56.
  EXPECT_EQ(lines[kPageLines + kHeadingLines].substr(1, 11), "         56");
  // The totals page has its own column titles.
  EXPECT_EQ(lines[page_starts[3] + 3].substr(1, 7), "RC NAME");
  // Offset 3 from a page start is the line of column titles, after the title, the input and the
  // blank line.
  EXPECT_EQ(lines[page_starts[2] + 3].substr(1, 11), "       LINE");
}

TEST_F(ReportLayoutTest, ClaimLineColumns) {
  const std::vector<std::string> lines = SplitLines(Report(7));
  // The five heading lines take indexes 0 to 4, so on the first page input line n stands at index
  // n + 4.
  const std::string& paid = lines[kHeadingLines];          // line 1: "41", paid 175.50
  const std::string& unpaid = lines[kHeadingLines + 6];    // line 7: "99", not paid
  struct Column {
    std::size_t at;
    std::string text;
  };
  // Height (at 53) and payment (at 107) both read 175.50 for this claim, so swapping those two
  // fields would not show here; the comparison with ReferenceClaimLine, which varies the fields
  // one by one, tells them apart.
  for (const Column& c : std::vector<Column>{{1, "          1"},
                                            {13, "20100315"},
                                            {22, "19500101"},
                                            {31, "41"},
                                            {34, "  01"},
                                            {39, "   01"},
                                            {48, "0821"},
                                            {53, "    175.50"},
                                            {64, "     70.00"},
                                            {85, "00"},
                                            {88, "CLAIM-PAID        "},
                                            {107, "    175.50"},
                                            {119, "T01.0"}})
    EXPECT_EQ(paid.substr(c.at, c.text.size()), c.text) << "column at " << c.at;
  // The 20 characters are the code, a space and the first 17 characters of the name, whose column
  // starts at 88.
  EXPECT_EQ(unpaid.substr(85, 20), "52 PROVIDER-TYPE-PRO");
  EXPECT_EQ(unpaid.substr(107, 10), std::string(10, ' ')) << "a claim not paid shows no payment";
}

TEST_F(ReportLayoutTest, RejectedLineAtItsPlaceWithReason) {
  const std::vector<std::string> lines = SplitLines(Report(12));
  const std::string& rejected = lines[kHeadingLines + 9];
  EXPECT_EQ(rejected.substr(1, 11), "         10");
  // 65 is the exact length of the expected text; what follows it on the line is not compared.
  EXPECT_EQ(rejected.substr(13, 65), "*** REJECTED: wrong length: 98 characters, a claim record has 123");
  EXPECT_EQ(lines[kHeadingLines + 10].substr(1, 11), "         11");
}

TEST_F(ReportLayoutTest, TotalsPerCodeWithNamesAndExactSums) {
  Tally tally;
  const std::vector<std::string> lines = SplitLines(Report(30, &tally));
  // 30 lines: 3 rejected (10, 20, 30), 4 not paid (7, 14, 21, 28), 23 paid
  // at 175.50.
  auto find = [&](const std::string& start) -> std::string {
    for (const std::string& line : lines)
      if (line.compare(0, start.size(), start) == 0) return line;
    // An empty result means that no line has this start. The paid line is checked for it before
    // substr is called, because substr throws when its start lies past the end.
    return "";
  };
  const std::string paid = find(" 00 CLAIM-PAID");
  ASSERT_FALSE(paid.empty());
  EXPECT_NE(paid.find("Priced by the calculator"), std::string::npos);
  // The count column is 14 wide from 94 and the sum column runs from 109 to the end of the line,
  // 24 wide. 23 claims at 175.50 make 4036.50, 7 characters, hence 24 - 7 spaces before it.
  EXPECT_EQ(paid.substr(94, 14), std::string(12, ' ') + "23");
  EXPECT_EQ(paid.substr(109), std::string(24 - 7, ' ') + "4036.50");
  const std::string unpaid = find(" 52 PROVIDER-TYPE-PROB");
  EXPECT_EQ(unpaid.substr(94, 14), std::string(13, ' ') + "4");
  // A code that pays nothing has a blank sum, not 0.00.
  EXPECT_EQ(unpaid.substr(109), std::string(24, ' '));
  // 27 is the 23 paid and 4 unpaid claims together; the 3 rejected lines are not priced.
  EXPECT_NE(find("    CLAIMS PRICED").find("27"), std::string::npos);
  EXPECT_NE(find("    CLAIMS PAID (RETURN CODES BELOW 50)").find("4036.50"), std::string::npos);
  EXPECT_EQ(find("    LINES REJECTED: WRONG LENGTH").substr(94, 14), std::string(13, ' ') + "3");
  EXPECT_EQ(find("    LINES READ").substr(94, 14), std::string(12, ' ') + "30");
}

TEST_F(ReportLayoutTest, EmptyInputGivesOnePageOfTotals) {
  // Without input lines no detail heading is written, so the first line belongs to the totals and
  // they take page number 1.
  const std::vector<std::string> lines = SplitLines(Report(0));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0][0], '1');
  EXPECT_EQ(lines[0].substr(kReportLineLen - 1), "1");
  EXPECT_EQ(lines.back().substr(1, 13), "   LINES READ");
}

// A claim's detail line by the rules written plainly: text columns as
// they stand with every byte outside printable ASCII shown as '?'; a
// number of digits without its leading zeros (one integer digit at least),
// with its point, right-aligned, any other number as it stands; the special
// wage index only when not all zeros, the payment only under a code below
// "50"; the code's name.
std::string ReferenceClaimLine(std::uint64_t line_no, const BillRecord& bill, const PpsRecord& pps) {
  std::string line(kReportLineLen, ' ');
  auto printable = [](std::string_view raw) {
    std::string t(raw);
    for (char& c : t)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return t;
  };
  auto left = [&](std::size_t at, std::string_view raw) { line.replace(at, raw.size(), printable(raw)); };
  // Counts back from the end of the column: "56" in the 11 places from 1 goes to 1 + 11 - 2 = 10.
  // The text must not be longer than the width, or it would run into the column on its left.
  auto right = [&](std::size_t at, std::size_t width, const std::string& text) {
    line.replace(at + width - text.size(), text.size(), text);
  };
  auto number = [&](std::size_t at, std::size_t width, std::string_view raw, std::size_t decimals) {
    bool digits = true;
    for (char c : raw) digits = digits && c >= '0' && c <= '9';
    if (!digits) return right(at, width, printable(raw));
    // With two decimals "00050" splits into "000" and "50"; the zeros are stripped down to one
    // digit and the result is "0.50".
    std::string whole(raw.substr(0, raw.size() - decimals));
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    right(at, width, whole + "." + std::string(raw.substr(raw.size() - decimals)));
  };
  // The parameter is a reference to the array, so sizeof gives the width of the field. Passed by
  // value it would decay to a pointer, and these fields have no terminating NUL to measure by.
  auto field = [](const auto& f) { return std::string_view(f, sizeof f); };
  right(1, 11, std::to_string(line_no));
  left(13, field(bill.thru_date));
  left(22, field(bill.birth_date));
  left(31, field(bill.provider_type));
  left(34, field(bill.msa_code));
  left(39, field(bill.cbsa_code));
  left(45, field(bill.cond_code));
  left(48, field(bill.rev_code));
  number(53, 10, field(bill.height), 2);
  number(64, 10, field(bill.weight), 2);
  left(75, field(bill.special_pmt_ind));
  if (field(bill.special_wage_index) != "000000") number(77, 7, field(bill.special_wage_index), 4);
  left(85, field(pps.rtc));
  // Three cases: a code that is not two digits keeps this name, two digits missing from the
  // catalogue become UNKNOWN-CODE, and others get the catalogue's name, cut to 18 characters
  // below.
  std::string_view name = "NOT-A-CODE";
  if (pps.rtc[0] >= '0' && pps.rtc[0] <= '9' && pps.rtc[1] >= '0' && pps.rtc[1] <= '9') {
    const ReturnCodeInfo* info = FindReturnCode(pps.rtc);
    name = info ? info->name : "UNKNOWN-CODE";
  }
  left(88, name.substr(0, 18));
  // This compares bytes, not numbers: two spaces or "5 " also sort below "50" and show the
  // payment, while letters sort above it and leave the column blank.
  if (std::memcmp(pps.rtc, "50", 2) < 0) number(107, 10, field(pps.composite_rate), 2);
  left(119, field(pps.calc_version));
  return line;
}

// Every byte value at the first, a middle and the last place of every
// field, in records of digits and of spaces, line numbers on both sides of
// 10^8, and records of random bytes.
TEST(ReportClaimLine, MatchesTheRulesForEveryByteInEveryColumn) {
  const ReportLayout layout("2024-05-01", "claims.txt", "sample");
  OutBuffer out(ReportLayout::MaxBytes(1));
  BillRecord bill;
  PpsRecord pps;
  int lines = 0;
  auto check = [&](std::uint64_t line_no) {
    // One buffer, sized for a single claim with its heading, serves every check, so it has to be
    // emptied first.
    out.Clear();
    layout.AppendClaim(line_no, bill, pps, out);
    const std::string_view all = out.view();
    ASSERT_GE(all.size(), kReportLineBytes);
    ASSERT_EQ(all.back(), '\n');
    // A heading precedes the claim when the line number starts a page, such as 56, so only the
    // last 134 bytes are taken and compared without their LF. A failed ASSERT leaves just this
    // lambda; the loops go on, and the line is not counted.
    ASSERT_EQ(all.substr(all.size() - kReportLineBytes, kReportLineLen), ReferenceClaimLine(line_no, bill, pps))
        << "line " << line_no;
    ++lines;
  };
  // '0' gives fields of all zeros, '7' digits with nothing to strip, and ' ' fields that are not
  // numbers.
  for (char base : {'0', '7', ' '}) {
    for (const char* code : {"00", "52"}) {
      for (FieldRecord record : kFieldRecords) {
        for (const FieldInfo& f : FieldsOf(record)) {
          for (std::size_t at : {std::size_t{0}, std::size_t{f.width} / 2, std::size_t{f.width} - 1}) {
            for (int byte = 0; byte < 256; ++byte) {
              std::memset(&bill, base, sizeof bill);
              std::memset(&pps, base, sizeof pps);
              // The code is set before the tested byte is stored, so that byte survives when the
              // field under test is the return code itself.
              std::memcpy(pps.rtc, code, 2);
              char* r = record == FieldRecord::kBill ? reinterpret_cast<char*>(&bill) : reinterpret_cast<char*>(&pps);
              r[f.offset + at] = static_cast<char>(byte);
              // Gives line numbers from 2 to 255000767, passing 10^8 at byte 100.
              check(static_cast<std::uint64_t>(byte) * 1000003u + 2);
            }
          }
        }
      }
    }
  }
  // The fixed seed repeats the same records on every run, so a failure can be reproduced.
  std::mt19937_64 rng(15);
  // Zeros and spaces are repeated to make leading zeros and blanks frequent, and 0x1f and 0x7f lie
  // just outside the printable range. The sizeof - 1 below keeps the terminating NUL from being
  // drawn.
  const char alphabet[] = "0000000000123456789      !+-.AZaz\x01\x1f\x7f\x80\xff";
  for (int i = 0; i < 20000; ++i) {
    auto fill = [&](char* p, std::size_t n) {
      const int style = static_cast<int>(rng() % 3);
      for (std::size_t k = 0; k < n; ++k)
        p[k] = style == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % (sizeof alphabet - 1)];
    };
    fill(reinterpret_cast<char*>(&bill), sizeof bill);
    fill(reinterpret_cast<char*>(&pps), sizeof pps);
    // Even rounds alternate between an unpaid and a paid code, because random bytes seldom form
    // two digits; odd rounds keep the random code.
    if (i % 2 == 0) std::memcpy(pps.rtc, i % 4 == 0 ? "60" : "00", 2);
    check(rng() % (i % 3 == 0 ? 100000000u : 100000000000u) + 1);
  }
  // Guards against loops that ran over too little: each field gives 3 * 2 * 3 * 256 = 4608 lines
  // and the random part 20000, so at least 18 fields must have been visited.
  EXPECT_GT(lines, 100000);
}

TEST(ReportLayoutHeading, NamesTheDataSetAndStandardInput) {
  const ReportLayout official("2010-12-31", "-", "official");
  OutBuffer out(kHeadingLines * kReportLineBytes);
  // An eleven-digit page number must still fit behind "PAGE" and end at the last character of the
  // line.
  official.AppendHeading(12345678901, false, out);
  const std::vector<std::string> lines = SplitLines(std::string(out.view()));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kHeadingLines));
  EXPECT_NE(lines[0].find("DATA SET: OFFICIAL "), std::string::npos);
  EXPECT_EQ(lines[0].find("NOT OFFICIAL"), std::string::npos);
  EXPECT_EQ(lines[0].substr(kReportLineLen - 11), "12345678901");
  EXPECT_EQ(lines[1].substr(1, 21), "INPUT: STANDARD INPUT");
}

TEST(ReportLayoutHeading, LongAndUnprintableInputNamesStayInTheLine) {
  // At 223 characters the name exceeds the 132 of the print line. The front is replaced by "..."
  // and the end with the file name is kept, its control character shown as '?'.
  const std::string name = "/very/long/" + std::string(200, 'd') + "/clai\x01ms.txt";
  const ReportLayout layout("2010-12-31", name, "sample");
  OutBuffer out(kHeadingLines * kReportLineBytes);
  layout.AppendHeading(1, false, out);
  const std::vector<std::string> lines = SplitLines(std::string(out.view()));
  EXPECT_EQ(lines[1].size(), kReportLineLen);
  EXPECT_NE(lines[1].find("...ddd"), std::string::npos);
  EXPECT_NE(lines[1].find("/clai?ms.txt"), std::string::npos);
}

}  // namespace
}  // namespace zk::batch
