// Numbers in claims given as CSV (ZKMGR100 --batch --input csv), run as a
// user runs the program: a cell of digits is the number it spells however
// wide it is, so it prices as the claim record holding that number; and
// the CSV the batch writes of any claim, whatever its number fields hold,
// reads back as that claim.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support/program_run.h"
#include "test_support/test_engine.h"
#include "zkpps.h"

namespace {

using zk::batch::testing::ProgramRun;
using zk::batch::testing::RunProgram;
using zk::batch::testing::TestClaim;

std::string Batch(const std::vector<std::string>& args, const std::string& input, int want_status = 0) {
  std::vector<std::string> all = {"--batch", "-", "--quiet"};
  all.insert(all.end(), args.begin(), args.end());
  const ProgramRun run = RunProgram(ZK_ZKMGR100, all, input);
  EXPECT_EQ(run.status, want_status) << run.err;
  return run.out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The batch's CSV of `records` (of each claim after the call), with its
// header: what --input csv reads.
std::string CsvOf(const std::string& records) { return Batch({"--output", "csv", "--header"}, records); }

// Cell `column` of a CSV line of unquoted cells and cells quoted without
// commas (a claim's spaces), replaced by `cell`.
std::string WithCell(const std::string& header, const std::string& line, const std::string& column,
                     const std::string& cell) {
  std::size_t index = 0;
  for (std::size_t at = 0; header.compare(at, column.size() + 1, column + ",") != 0; ++at)
    if (header[at] == ',') ++index;
  std::size_t from = 0;
  for (std::size_t i = 0; i < index; ++i) from = line.find(',', from) + 1;
  return line.substr(0, from) + cell + line.substr(line.find(',', from));
}

struct WideCase {
  const char* column;
  const char* cell;        // the number as wide as its field
  const char* short_cell;  // the same number as people write it
};

TEST(CsvNumbers, DigitsAsWideAsTheFieldPriceAsTheNumberTheySpell) {
  std::vector<std::string> csv = Lines(CsvOf(TestClaim() + "\n"));
  ASSERT_EQ(csv.size(), 3u);
  ASSERT_EQ(csv[0].rfind("# data set: ", 0), 0u);
  csv.erase(csv.begin());  // the data-set line before the header
  const WideCase cases[] = {
      {"bill_special_wage_index", "000001", "1"},
      {"bill_facility_rate", "000000140", "140"},
      {"bill_height", "000017000", "17000"},
  };
  for (const WideCase& c : cases) {
    auto priced = [&](const char* cell) {
      return Batch({"--input", "csv", "--output", "records"}, csv[0] + "\n" + WithCell(csv[0], csv[1], c.column, cell) + "\n");
    };
    EXPECT_EQ(priced(c.cell), priced(c.short_cell)) << c.column << " " << c.cell;
  }
  // A number that does not fit is refused, not cut.
  const std::string input = csv[0] + "\n" + WithCell(csv[0], csv[1], "bill_special_wage_index", "123456") + "\n";
  const std::string out = Batch({"--input", "csv", "--output", "csv", "--accept-rejects"}, input);
  EXPECT_NE(out.find("2,rejected,bill_special_wage_index: 6 integer digits (the field has 2),"), std::string::npos)
      << out;
}

TEST(CsvNumbers, TheBatchsCsvOfAnyClaimReadsBackAsThatClaim) {
  // Number fields holding what a record may hold: characters that spell
  // another number, digits with spaces, signs, points. Each claim has a
  // field that is not a number, so the call leaves the claim as it is and
  // the CSV of the claim after the call is the CSV of the claim.
  const std::pair<std::size_t, std::string> odd[][2] = {
      {{ZK_BILL_HEIGHT_OFF, "1234567.5"}, {ZK_BILL_SPECIAL_WAGE_INDEX_OFF, "2.7544"}},
      {{ZK_BILL_HEIGHT_OFF, "000017000"}, {ZK_BILL_FACILITY_RATE_OFF, "00000014."}},
      {{ZK_BILL_HEIGHT_OFF, " 17000   "}, {ZK_BILL_SPECIAL_WAGE_INDEX_OFF, ".00001"}},
      {{ZK_BILL_HEIGHT_OFF, "170 00   "}, {ZK_BILL_FACILITY_RATE_OFF, "-00000140"}},
      {{ZK_BILL_HEIGHT_OFF, "'17000.00"}, {ZK_BILL_FACILITY_RATE_OFF, "1.2.3    "}},
  };
  std::string records;
  for (const auto& fields : odd) {
    std::string claim = TestClaim();
    for (const auto& [offset, text] : fields) claim.replace(offset, text.size(), text);
    records += claim + "\n";
  }
  const std::string csv = CsvOf(records);
  EXPECT_EQ(Batch({"--input", "csv", "--output", "records"}, csv), Batch({"--output", "records"}, records)) << csv;
}

}  // namespace
