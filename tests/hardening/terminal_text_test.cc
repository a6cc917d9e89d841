// Hostile text from the user: what zkprice and ZKMGR100 echo in their
// messages shows control characters escaped, so a value or a file name
// carrying a terminal escape sequence (a title change, a colour, a cursor
// move, an OSC hyperlink) never reaches the terminal as one. And the
// batch CSV keeps cells that a spreadsheet would take for a formula
// exactly as the claim holds them: the file is data for programs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support/program_run.h"
#include "test_support/test_engine.h"
#include "base/command_line.h"
#include "zkpps.h"

namespace {

using zk::batch::testing::ProgramRun;
using zk::batch::testing::RunProgram;

// ESC ] 0 ; title BEL, then CSI 31 m, an 8-bit CSI, DEL and a backspace.
const std::string kHostile = "\x1b]0;owned\x07\x1b[31mred\xc2\x9b" "2J\x7f\x08";
const std::string kHostileShown = "\\x1B]0;owned\\x07\\x1B[31mred\\xC2\\x9B2J\\x7F\\x08";

bool HasControl(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return true;
  }
  return false;
}

TEST(EscapedText, ControlCharactersAndBrokenUtf8AreShownAsHex) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text 123", "plain text 123"},
      {kHostile, kHostileShown},
      {std::string("nul\0inside", 10), "nul\\x00inside"},
      {"tab\tnewline\ncr\r", "tab\\x09newline\\x0Acr\\x0D"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},  // valid UTF-8 stays
      {"lone \xff byte, cut \xe2\x82", "lone \\xFF byte, cut \\xE2\\x82"},
      {"overlong \xc0\xaf, surrogate \xed\xa0\x80", "overlong \\xC0\\xAF, surrogate \\xED\\xA0\\x80"},
      {"C1 NEL \xc2\x85 and NBSP \xc2\xa0", "C1 NEL \\xC2\\x85 and NBSP \xc2\xa0"},
  };
  for (const Case& c : cases) EXPECT_EQ(zk::cli::Escaped(c.in), c.out);
}

struct EchoCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  int want_status;
};

class HostileEchoTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(HostileEchoTest, MessagesShowTheValueEscaped) {
  const EchoCase& c = GetParam();
  const ProgramRun run = RunProgram(c.program, c.args, "");
  EXPECT_EQ(run.status, c.want_status) << run.err;
  EXPECT_FALSE(HasControl(run.err)) << run.err;
  EXPECT_NE(run.err.find(kHostileShown), std::string::npos) << run.err;
  EXPECT_FALSE(HasControl(run.out)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HostileEchoTest,
    ::testing::Values(
        EchoCase{"ZkpriceFieldValue", ZK_ZKPRICE, {"--thru-date", kHostile}, 2},
        EchoCase{"ZkpriceUnknownOption", ZK_ZKPRICE, {"--" + kHostile}, 2},
        EchoCase{"ZkpriceStrayArgument", ZK_ZKPRICE, {"-", kHostile}, 2},
        EchoCase{"ZkpriceBadNumber", ZK_ZKPRICE, {"--height", "1" + kHostile}, 2},
        EchoCase{"Zkmgr100UnknownOption", ZK_ZKMGR100, {"--" + kHostile}, 2},
        EchoCase{"Zkmgr100BadValue", ZK_ZKMGR100, {"--batch", "-", "--output", kHostile}, 2},
        EchoCase{"Zkmgr100InputFileName", ZK_ZKMGR100, {"--batch", "/nonexistent/" + kHostile}, 2},
        EchoCase{"Zkmgr100ReportFileName", ZK_ZKMGR100,
                 {"--batch", "-", "--report", "/nonexistent/" + kHostile, "--quiet"}, 2}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The cells of one CSV line, split at commas (the claim below needs no
// quoting).
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells(1);
  for (const char c : line) {
    if (c == ',') {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

TEST(BatchCsv, CellsThatLookLikeFormulasStayExact) {
  std::string claim = zk::batch::testing::TestClaim();
  claim.replace(ZK_BILL_PROVIDER_TYPE_OFF, 2, "=1");
  claim.replace(ZK_BILL_MSA_CODE_OFF, 4, "+A1B");
  claim.replace(ZK_BILL_CBSA_CODE_OFF, 5, "-1+23");
  claim.replace(ZK_BILL_REV_CODE_OFF, 4, "@SUM");
  const ProgramRun run =
      RunProgram(ZK_ZKMGR100, {"--batch", "-", "--output", "csv", "--header", "--quiet"}, claim + "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string header, row;
  std::string data_set;  // the line --header writes first
  ASSERT_TRUE(std::getline(lines, data_set) && std::getline(lines, header) && std::getline(lines, row)) << run.out;
  const std::vector<std::string> names = Cells(header), cells = Cells(row);
  ASSERT_EQ(names.size(), cells.size()) << row;
  const std::pair<const char*, const char*> want[] = {
      {"bill_provider_type", "=1"}, {"bill_msa_code", "+A1B"}, {"bill_cbsa_code", "-1+23"}, {"bill_rev_code", "@SUM"}};
  for (const auto& [name, value] : want) {
    std::size_t at = 0;
    while (at < names.size() && names[at] != name) ++at;
    ASSERT_LT(at, names.size()) << name;
    EXPECT_EQ(cells[at], value) << name;
  }
}

}  // namespace
