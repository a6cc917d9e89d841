// zkprice end to end: named fields and records in, fields by name out, and
// its exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "test_support/data_set_copy.h"

namespace {

// exit_code is -1 when the temporary file could not be made or the tool did not exit normally, for
// example when a signal ended it. out holds standard output and standard error together.
struct ToolRun {
  int exit_code;
  std::string out;
};

// Runs zkprice with `args` (shell words), feeding `input` on standard input.
ToolRun Zkprice(const std::string& args, const std::string& input = "") {
  char path[] = "/tmp/zkprice_in_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {-1, "mkstemp failed"};
  FILE* in = fdopen(fd, "wb");
  std::fwrite(input.data(), 1, input.size(), in);
  std::fclose(in);
  // The shell splits args, so a caller must quote any value that contains spaces. Input comes from
  // a file rather than a second pipe, so the tool can't block on input while its output is being
  // read; empty input is an immediate end of file.
  const std::string command = std::string("'") + ZK_ZKPRICE + "' " + args + " < " + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  // pclose waits for the tool to end, so the input file is removed only after it is no longer
  // needed.
  const int status = pclose(pipe);
  std::remove(path);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// "sample revision 1 (fingerprint ...)": the project's set.
std::string SampleTitle() {
  auto set = std::make_unique<zk::CheckedDataSet>();
  EXPECT_TRUE(zk::ReadDataSet(ZK_DATA_DIR, *set).ok());
  return set->identity.Title();
}

// The named fields of the 10.0 worked example, independent facility.
const std::string kExample =
    "--thru-date 20100615 --birth-date 19450101 --height 170 --weight 70 --provider-type 41 "
    "--msa 01 --cbsa 01 --rev-code 0821 --special-index 1.0000";

// The value in the line of field `name`, as the tool printed it.
std::string Line(const std::string& out, const std::string& name) {
  // The leading line feed and the trailing space make the whole name match, not a part of a longer
  // one. The very first line of out has no line feed before it and is found only if the caller
  // puts one there.
  const std::size_t at = out.find("\n" + name + " ");
  if (at == std::string::npos) return "";
  // Without a closing line feed, end is npos and the length below is still large enough for substr
  // to run to the end of the text. The result is the whole line, name and padding included.
  const std::size_t end = out.find('\n', at + 1);
  return out.substr(at + 1, end - at - 1);
}

// want_line is compared with the complete line, so the column padding counts: the name fills 24
// places, and the quoted characters fill 12 when a value follows.
struct NamedCase {
  const char* name;
  std::string args;
  std::string field;
  std::string want_line;
};

const NamedCase kNamedCases[] = {
    {"WorkedExamplePays", kExample, "PPS-COMPOSITE-RATE", "PPS-COMPOSITE-RATE       \"000014014\"  140.14"},
    {"ReturnCodeHasItsName", kExample, "PPS-RTC", "PPS-RTC                  \"00\"         CLAIM-PAID"},
    {"CalculatorOfTheYear", kExample, "PPS-CALC-VERSION", "PPS-CALC-VERSION         \"C10.0\""},
    {"RuralCodesKeyedAfterSpaces", kExample, "PPS-CBSA-CODE", "PPS-CBSA-CODE            \"   01\""},
    {"TrainingAddOn", kExample + " --cond-code 73", "PPS-COMPOSITE-RATE",
     "PPS-COMPOSITE-RATE       \"000016014\"  160.14"},
    {"HomeDialysisRatio",
     "--thru-date 20100615 --birth-date 19450101 --height 170 --weight 70 --provider-type 41 "
     "--msa 01 --cbsa 01 --rev-code 0841 --special-index 1.0000 --cond-code 74",
     "PPS-COMPOSITE-RATE",
     "PPS-COMPOSITE-RATE       \"000006006\"  60.06"},
    {"DetailValues", kExample + " --detail", "BILL-DETAIL-AGE", "BILL-DETAIL-AGE          \"065\"        65"},
    {"NoDetailBlanksTheGroups", kExample, "BILL-DETAIL-AGE", "BILL-DETAIL-AGE          \"   \""},
    {"RateOnTheBill", kExample + " --facility-rate 150.25", "PPS-COMPOSITE-RATE",
     "PPS-COMPOSITE-RATE       \"000015025\"  150.25"},
    {"WageIndexFromTheTables", "--thru-date 20100615 --birth-date 19450101 --height 170 --weight 70 "
     "--provider-type 41 --cbsa 01 --rev-code 0821 --detail", "PPS-DETAIL-WAGE-INDEX",
     "PPS-DETAIL-WAGE-INDEX    \"007750\"     0.7750"},
    {"DriverRefusal", "--thru-date 20051231", "PPS-RTC", "PPS-RTC                  \"98\"         THRU-DATE-PROB"},
    {"DataSetNamed", kExample, "DATA-SET",
     "DATA-SET                 " + SampleTitle() + "; Sample reference data: payments are not official"},
};

class ZkpriceNamedTest : public ::testing::TestWithParam<NamedCase> {};

// The line feed put before the output lets Line find DATA-SET, which the tool prints first. Exit
// status 0 is expected of the DriverRefusal row too, since a return code such as 98 is a printed
// result and not a failure of the tool.
TEST_P(ZkpriceNamedTest, PrintsTheField) {
  const NamedCase& c = GetParam();
  const ToolRun r = Zkprice(c.args);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Line("\n" + r.out, c.field), c.want_line) << r.out;
}

// The name member becomes part of the test's name, so it must be unique in its table and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Fields, ZkpriceNamedTest, ::testing::ValuesIn(kNamedCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The record is cut out of the CLAIM line the tool printed for the named fields. That works
// because this claim has only characters that are printed unescaped, so the 123 characters after
// the opening quote are the record itself. One run ends its input with a line feed and one does
// not, covering both forms.
TEST(ZkpriceTest, RecordFromArgumentOrStandardInputPricesTheSame) {
  const ToolRun named = Zkprice(kExample);
  const std::string claim_line = Line(named.out, "CLAIM");
  ASSERT_GT(claim_line.size(), 123u);
  const std::string record = claim_line.substr(claim_line.find('"') + 1, 123);
  const ToolRun from_arg = Zkprice("'" + record + "'");
  const ToolRun from_stdin = Zkprice("", record + "\n");
  const ToolRun from_dash = Zkprice("-", record);
  EXPECT_EQ(from_arg.out, named.out);
  EXPECT_EQ(from_stdin.out, named.out);
  EXPECT_EQ(from_dash.out, named.out);
}

TEST(ZkpriceTest, VersionNamesTheDataSet) {
  const ToolRun r = Zkprice("--version");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "zkprice 10.0 (driver D10.0), wage-area data set: " + SampleTitle() + "\n");
}

// The named fields of a paid claim with the code the changed copy changes,
// in the year it changes.
const std::string kChangedClaim =
    "--thru-date 20090615 --birth-date 19450101 --height 170 --weight 70 --provider-type 41 "
    "--msa 01 --cbsa 13320 --rev-code 0821 --detail";

TEST(ZkpriceTest, DataSetOfADirectoryPricesAndNamesTheClaim) {
  const zk::testing::DataSetCopy copy(ZK_DATA_DIR);
  zk::testing::ChangeOneValue(copy);
  auto set = std::make_unique<zk::CheckedDataSet>();
  ASSERT_TRUE(zk::ReadDataSet(copy.path(), *set).ok());
  const ToolRun changed = Zkprice(kChangedClaim + " --data-set " + copy.path());
  const ToolRun builtin = Zkprice(kChangedClaim);
  ASSERT_EQ(changed.exit_code, 0) << changed.out;
  EXPECT_EQ(Line("\n" + changed.out, "DATA-SET"),
            "DATA-SET                 " + set->identity.Title() + "; Sample reference data: payments are not official");
  EXPECT_EQ(Line("\n" + changed.out, "PPS-DETAIL-WAGE-INDEX"), "PPS-DETAIL-WAGE-INDEX    \"011845\"     1.1845");
  EXPECT_EQ(Line("\n" + builtin.out, "PPS-DETAIL-WAGE-INDEX"), "PPS-DETAIL-WAGE-INDEX    \"010845\"     1.0845");
  // Another code prices the same with either set.
  const std::string other = kExample + " --detail";
  const std::string with_copy = Zkprice(other + " --data-set " + copy.path()).out;
  const std::string with_builtin = Zkprice(other).out;
  EXPECT_EQ(with_copy.substr(with_copy.find('\n')), with_builtin.substr(with_builtin.find('\n')));
}

class ZkpriceBrokenSetTest : public ::testing::TestWithParam<zk::testing::BrokenSet> {};

TEST_P(ZkpriceBrokenSetTest, IsRefusedWithItsFileAndRule) {
  const zk::testing::DataSetCopy copy(ZK_DATA_DIR);
  GetParam().breaks(copy);
  const ToolRun r = Zkprice(kExample + " --data-set " + copy.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out.rfind("zkprice: " + copy / GetParam().file, 0), 0u) << r.out;
  EXPECT_NE(r.out.find(GetParam().rule), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("PPS-RTC"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Faults, ZkpriceBrokenSetTest, ::testing::ValuesIn(zk::testing::BrokenSets()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// want_message needs to be only a part of the output, so a row can leave out the program name and
// the rest of the sentence.
struct BadCase {
  const char* name;
  std::string args;
  std::string input;
  std::string want_message;
};

// Rows cover the tool's own checks (record length, field format, record mixed with fields) and the
// parser's refusals, whose wording comes from CLI11 and may change with it. A "-" counts as a
// record, so it is refused next to a named field.
const BadCase kBadCases[] = {
    {"ShortRecord", "0821", "", "a claim record has 123 characters, this one has 4"},
    {"EmptyInput", "", "", "this one has 0"},
    {"LongInput", "", std::string(124, '0'), "this one has 124"},
    {"RecordAndFields", "- --thru-date 20100101", "", "not both"},
    {"DateNotDigits", "--thru-date 2010010A", "", "--thru-date: expected 8 digits"},
    {"HeightTooManyDecimals", "--height 170.123", "", "--height: expected a number"},
    {"WeightTooLarge", "--weight 12345678", "", "--weight: expected a number"},
    {"MsaTooLong", "--msa 12345", "", "--msa: at most 4 characters"},
    {"UnknownOption", "--heigth 170", "", "The following argument was not expected: --heigth"},
    {"OptionGivenTwice", "--height 170 --height 171", "", "--height: At Most 1 required but received 2"},
    {"FlagGivenTwice", kExample + " --detail --detail", "", "--detail: At Most 1 required but received 2"},
    {"OptionWithoutValue", "--height", "", "--height: 1 required TEXT missing"},
    {"TwoRecords", "- -", "", "The following argument was not expected: -"},
};

class ZkpriceBadInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(ZkpriceBadInputTest, ExitsTwoAndSaysWhy) {
  const BadCase& c = GetParam();
  const ToolRun r = Zkprice(c.args, c.input);
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find(c.want_message), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Inputs, ZkpriceBadInputTest, ::testing::ValuesIn(kBadCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The fixed seed gives the same 50 records on every run. Any 123 bytes must end in status 0 with a
// return code printed; a crash shows as -1 and fails the first check.
TEST(ZkpriceTest, AnyBytesInTheRecordArePricedOrRefused) {
  std::mt19937 rng(5);
  for (int n = 0; n < 50; ++n) {
    std::string record(123, ' ');
    for (char& c : record) c = static_cast<char>(rng());
    // Odd rounds put eight valid digits at bytes 24 to 31, while even rounds stay wholly random.
    if (n % 2) record.replace(24, 8, "20090615");
    // The tool drops a final line feed from standard input, which would leave 122 characters and a
    // refusal with status 2.
    if (record.back() == '\n') record.back() = 'x';
    const ToolRun r = Zkprice("", record);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_NE(r.out.find("\nPPS-RTC "), std::string::npos) << r.out;
  }
}

}  // namespace
