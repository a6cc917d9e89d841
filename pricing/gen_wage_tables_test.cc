// The data-set check of the build: the project's data set passes, and each
// broken copy of it is refused with a message naming the broken rule.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr char kManifest[] = "data_set.txt";
constexpr char kMsaFile[] = "msa_composite_rates_2005.sample.csv";
constexpr char kCbsaFile[] = "cbsa_wage_index.sample.csv";

// Line ends are dropped. A file that cannot be opened yields an empty list, not an error.
Lines ReadLines(const fs::path& path) {
  std::ifstream in(path);
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Replaces the whole file and ends every line with a newline, the last one included.
void WriteLines(const fs::path& path, const Lines& lines) {
  std::ofstream out(path, std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
}

// Index of the line that starts with `prefix`.
std::size_t Find(const Lines& lines, const std::string& prefix) {
  // With a start position of 0, rfind can match only at the front of the line, so this is a prefix
  // test. The first match wins; a comma in the prefix, as in "01,", pins the complete code.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  ADD_FAILURE() << "no line starts with " << prefix;
  return 0;
}

// One generator run. The exit code is -1 when the command could not be started or did not end by a
// normal exit; output holds stdout and stderr together.
struct Result {
  int exit_code;
  std::string output;
};

// Gives each test its own temporary copy of the manifest and both tables, so edits never touch the
// project's data. A test may change the copy through Edit or directly, and then calls Generate,
// which reads whatever the directory holds at that moment.
class DataSetCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zk_data_set_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : {kManifest, kMsaFile, kCbsaFile})
      fs::copy_file(fs::path(ZK_DATA_DIR) / name, dir_ / name);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Loads the complete file, lets the callback change the lines, and writes them back, so the
  // callback may add, drop or reorder lines freely.
  void Edit(const char* file, const std::function<void(Lines&)>& edit) {
    Lines lines = ReadLines(dir_ / file);
    edit(lines);
    WriteLines(dir_ / file, lines);
  }

  Result Generate() {
    // Kept inside the temporary directory, so tests can check whether it was written and TearDown
    // removes it.
    const fs::path out = dir_ / "wage_table_data.h";
    // The single quotes hold paths with spaces together in the shell. Sending stderr into stdout
    // puts error messages into the pipe, where the tests look for them.
    const std::string command = std::string("'") + ZK_PYTHON + "' '" + ZK_GENERATOR + "' --manifest '" +
                                (dir_ / kManifest).string() + "' --out '" + out.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::string output;
    char buf[4096];
    // Reads until end of file before pclose; a generator still writing into a full pipe would
    // otherwise be cut off.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code, so the code has to be extracted. Death by a
    // signal becomes -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }

  fs::path dir_;
};

TEST_F(DataSetCheckTest, ProjectDataSetPasses) {
  const Result r = Generate();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // If no header was written, the stream stays empty and the search below fails the test.
  std::ifstream in(dir_ / "wage_table_data.h");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("kDataSetLabel[] = \"sample\""), std::string::npos);
}

// The rows are still the sample ones; only the file names and the label change. Both tables are
// renamed because a file named as sample data is refused under the official label, as the
// ManifestSampleCalledOfficial case shows.
TEST_F(DataSetCheckTest, OfficialTablesUnderTheirOwnNamesPass) {
  fs::rename(dir_ / kMsaFile, dir_ / "msa_composite_rates_2005.csv");
  fs::rename(dir_ / kCbsaFile, dir_ / "cbsa_wage_index.csv");
  WriteLines(dir_ / kManifest, {"label = official", "msa = msa_composite_rates_2005.csv",
                                "cbsa = cbsa_wage_index.csv"});
  const Result r = Generate();
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// One way to break the data set: the file to edit, the edit, and a piece of the message it must
// cause. The name becomes part of the test's name, so it must be unique and hold only letters and
// digits.
struct BrokenCase {
  const char* name;
  const char* file;
  std::function<void(Lines&)> edit;
  const char* want_message;
};

const BrokenCase kBrokenCases[] = {
    {"MsaOutOfOrder", kMsaFile, [](Lines& l) { std::swap(l[10], l[11]); }, "is out of order after"},
    {"MsaRuralAfterUrban", kMsaFile,
     [](Lines& l) { l.push_back(l[1]); l.erase(l.begin() + 1); }, "is out of order after"},
    {"MsaTwice", kMsaFile, [](Lines& l) { l.insert(l.begin() + 20, l[20]); }, "occurs again"},
    {"MsaRowMissing", kMsaFile, [](Lines& l) { l.erase(l.begin() + 100); },
     "the MSA code table needs 65 and 323"},
    {"MsaBlankCodeRow", kMsaFile, [](Lines& l) { l.insert(l.begin() + 1, "  ,130.00,130.00"); },
     "the all-space first entry is built in"},
    {"MsaTellingRowChanged", kMsaFile, [](Lines& l) { l[Find(l, "01,")] = "01,127.58,123.18"; },
     "MSA code '01' must be row 1 with rates 127.57 and 123.18"},
    {"MsaLastRowChanged", kMsaFile, [](Lines& l) { l[Find(l, "9340,")] = "9340,137.02,133.30"; },
     "MSA code '9340' must be row 388"},
    {"MsaRateAboveRange", kMsaFile, [](Lines& l) { l[50] = l[50].substr(0, l[50].find(',')) + ",146.36,130.00"; },
     "hospital_rate 146.36 is outside 127.57-146.35"},
    {"MsaRateBelowRange", kMsaFile, [](Lines& l) { l[50] = l[50].substr(0, l[50].find(',')) + ",130.00,123.17"; },
     "independent_rate 123.17 is outside 123.18-146.35"},
    {"MsaRateThreeDecimals", kMsaFile, [](Lines& l) { l[50] = l[50].substr(0, l[50].find(',')) + ",130.001,130.00"; },
     "exactly 2 decimals"},
    {"MsaRateFiveIntegerDigits", kMsaFile, [](Lines& l) { l[50] = l[50].substr(0, l[50].find(',')) + ",13000.00,130.00"; },
     "at most 4 integer digits"},
    {"MsaCodeThreeDigits", kMsaFile, [](Lines& l) { l[200] = "123" + l[200].substr(l[200].find(',')); },
     "neither 2 digits (rural) nor 4 digits"},
    {"MsaRuralOutside80", kMsaFile, [](Lines& l) { l[Find(l, "01,")] = "81,127.57,123.18"; }, "outside 01-80"},
    {"MsaHeader", kMsaFile, [](Lines& l) { l[0] = "msa,hospital_rate,independent_rate"; }, "header must be"},
    {"MsaExtraColumn", kMsaFile, [](Lines& l) { l[5] += ",1"; }, "4 columns, expected 3"},
    {"MsaByteOrderMark", kMsaFile, [](Lines& l) { l[0] = "\xef\xbb\xbf" + l[0]; }, "byte-order mark"},
    {"CbsaOutOfOrder", kCbsaFile, [](Lines& l) { std::swap(l[300], l[301]); }, "is out of order after"},
    {"CbsaTwice", kCbsaFile, [](Lines& l) { l.insert(l.begin() + 300, l[300]); }, "occurs again"},
    {"CbsaRegularYearMissing", kCbsaFile,
     [](Lines& l) { l[Find(l, "10180,")] = "10180,0.9000,,0.9000,0.9000,0.9000"; },
     "CBSA code '10180' has rows for 2006, 2008, 2009, 2010; it must have rows for 2006, 2007, 2008, 2009, 2010"},
    {"CbsaSpecialYearAdded", kCbsaFile,
     [](Lines& l) { l[Find(l, "16020,")] = "16020,,,,0.9000,0.9609"; },
     "CBSA code '16020' has rows for 2009, 2010; it must have rows for 2010"},
    {"CbsaSpecialCodeMissing", kCbsaFile, [](Lines& l) { l.erase(l.begin() + static_cast<long>(Find(l, "46940,"))); },
     "CBSA code '46940' is missing"},
    {"CbsaTellingRowChanged", kCbsaFile,
     [](Lines& l) { l[Find(l, "02,")] = "02,1.2519,1.1224,1.2781,1.2572,1.2344"; },
     "CBSA code '02' must have wage indexes 1.2519, 1.1224, 1.2781, 1.2572, 1.2343"},
    {"CbsaIndexThreeDecimals", kCbsaFile,
     [](Lines& l) { l[Find(l, "10180,")] = "10180,0.900,0.9000,0.9000,0.9000,0.9000"; }, "exactly 4 decimals"},
    {"CbsaIndexTwoIntegerDigits", kCbsaFile,
     [](Lines& l) { l[Find(l, "10180,")] = "10180,00.9000,0.9000,0.9000,0.9000,0.9000"; },
     "1 integer digit and exactly 4 decimals"},
    {"CbsaIndexAboveRange", kCbsaFile,
     [](Lines& l) { l[Find(l, "10180,")] = "10180,1.7702,0.9000,0.9000,0.9000,0.9000"; },
     "wi_2006 1.7702 is outside 0.6875-1.7701"},
    {"CbsaLastCodeChanged", kCbsaFile,
     [](Lines& l) { l.back() = "49750" + l.back().substr(5); }, "the last urban CBSA code is '49750'"},
    {"CbsaFourDigitCode", kCbsaFile, [](Lines& l) { l[200] = "1234" + l[200].substr(l[200].find(',')); },
     "neither 2 digits (rural) nor 5 digits"},
    {"ManifestBadLabel", kManifest,
     [](Lines& l) { l[Find(l, "label")] = "label = draft"; }, "label must be 'sample' or 'official'"},
    {"ManifestSampleCalledOfficial", kManifest,
     [](Lines& l) { l[Find(l, "label")] = "label = official"; }, "is named as sample data"},
    {"ManifestNoCbsa", kManifest, [](Lines& l) { l.erase(l.begin() + static_cast<long>(Find(l, "cbsa"))); },
     "'cbsa' is missing"},
    {"ManifestPathOutside", kManifest,
     [](Lines& l) { l[Find(l, "msa")] = "msa = ../elsewhere.csv"; }, "must be a plain file name"},
    {"ManifestFileMissing", kManifest,
     [](Lines& l) { l[Find(l, "msa")] = "msa = nothere.sample.csv"; }, "cannot read"},
};

// Adds the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in a second Test base.
class BrokenDataSetTest : public DataSetCheckTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenDataSetTest, IsRefusedWithTheRule) {
  const BrokenCase& c = GetParam();
  Edit(c.file, c.edit);
  const Result r = Generate();
  // A nonzero exit alone proves little, since a crashing script gives one too. The fixed error
  // line shows a deliberate refusal, and the case's own message shows that the intended rule
  // caused it.
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.output.find("error: the wage-area data set cannot be built into the driver"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(c.want_message), std::string::npos) << r.output;
  // A refused data set must leave no header behind that a build could pick up.
  EXPECT_FALSE(fs::exists(dir_ / "wage_table_data.h"));
}

// Names each test after its case instead of its index, so a failure shows which edit was accepted
// or misreported.
INSTANTIATE_TEST_SUITE_P(Rules, BrokenDataSetTest, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
