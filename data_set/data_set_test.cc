// The rules of a data set: the project's set passes, each broken copy of it
// is refused with the file, the line and the rule, and a manifest written
// for two tables describes them.
#include "data_set/data_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_support/data_set_copy.h"

namespace zk {
namespace {

namespace fs = std::filesystem;
using testing::DataSetCopy;
using testing::FindLine;
using testing::kSampleCbsaFile;
using testing::kSampleMsaFile;
using testing::Lines;

// Puts each error on its own line, so that one find can search the whole list and a failed
// expectation prints it readably.
std::string Joined(const std::vector<std::string>& errors) {
  std::string all;
  for (const std::string& e : errors) all += e + "\n";
  return all;
}

// Reads the set in place and checks its identity and the first characters of two tables. The set
// is held on the heap because CheckedDataSet carries the four tables inline as character arrays.
TEST(DataSetTest, ProjectSetPassesWithItsIdentity) {
  auto set = std::make_unique<CheckedDataSet>();
  ASSERT_TRUE(ReadDataSet(ZK_DATA_DIR, *set).ok());
  const DataSetIdentity& id = set->identity;
  EXPECT_EQ(id.name, "sample");
  EXPECT_FALSE(id.official);
  // The fingerprint is worked out again from the two file hashes, each followed by a newline, so a
  // change to that text or its order fails here.
  EXPECT_EQ(id.fingerprint, Sha256Hex(id.msa_sha256 + "\n" + id.cbsa_sha256 + "\n"));
  EXPECT_EQ(id.Title(), "sample revision 1 (fingerprint " + id.fingerprint.substr(0, 12) + ")");
  // Two entries of nine characters: the built-in all-space code with last row 00000, then rural
  // code 01, padded to four characters, with last row 00001.
  EXPECT_EQ(std::string(set->tables.msa_codes, 18), "    00000  0100001");
  // Year code 001 (2006) followed by 08885, the wage index 0.8885 of rural code 01 in units of
  // 0.0001.
  EXPECT_EQ(std::string(set->tables.cbsa_rows, 8), "00108885");
}

TEST(DataSetTest, MakeWritesAManifestForOfficialTablesUnderTheirOwnNames) {
  const DataSetCopy copy(ZK_DATA_DIR);
  // The copy brings its own manifest, and MakeManifest is called below with replace false, so that
  // manifest has to go first.
  fs::remove(copy / kManifestName);
  // The tables lose their sample names because a set labelled official is refused while its files
  // are named as sample data; the ManifestSampleCalledOfficial case below covers that refusal.
  fs::rename(copy / kSampleMsaFile, copy / "msa_2005.csv");
  fs::rename(copy / kSampleCbsaFile, copy / "cbsa_2006_2010.csv");
  DataSetIdentity id;
  id.name = "published";
  id.revision = "2010-11";
  id.source = "Federal Register, wage index tables";
  id.official = true;
  // MakeManifest fills in the file names and hashes of id, which is why id.fingerprint can be
  // compared below with what ReadDataSet finds in the written manifest.
  ASSERT_TRUE(MakeManifest(copy / "msa_2005.csv", copy / "cbsa_2006_2010.csv", id, false).ok());
  auto set = std::make_unique<CheckedDataSet>();
  ASSERT_TRUE(ReadDataSet(copy.path(), *set).ok());
  EXPECT_TRUE(set->identity.official);
  EXPECT_EQ(set->identity.fingerprint, id.fingerprint);
  EXPECT_EQ(set->identity.revision, "2010-11");

  // The manifest written above is now in the way, so the same call has to fail.
  const Status again = MakeManifest(copy / "msa_2005.csv", copy / "cbsa_2006_2010.csv", id, false);
  EXPECT_NE(again.reason().find("exists already"), std::string::npos) << again.reason();
  // The space is outside the characters allowed in a name. Replace is true here so that the name
  // rule is the reason given and not the existing manifest.
  id.name = "bad name";
  EXPECT_NE(MakeManifest(copy / "msa_2005.csv", copy / "cbsa_2006_2010.csv", id, true).reason().find("name must be"),
            std::string::npos);
}

// One edit of one file of the set and a piece of the message it must lead to. The edit works on
// the file's lines, where index 0 is the header of a table, so l[n] is line n + 1 of the file.
struct BrokenCase {
  const char* name;
  const char* file;
  std::function<void(Lines&)> edit;
  const char* want_message;
};

// Each edit has to get past the earlier checks to reach the rule it is about. Rates changed to
// test a fixed row stay within the allowed range (127.58 for code 01), since an error in a single
// row ends the check of that table before the fixed rows are looked at. Range cases sit one unit
// outside the limit: 146.36 against 146.35, 123.17 against 123.18, 1.7702 against 1.7701.
const BrokenCase kBrokenCases[] = {
    {"MsaOutOfOrder", kSampleMsaFile, [](Lines& l) { std::swap(l[10], l[11]); }, "is out of order after"},
    {"MsaRuralAfterUrban", kSampleMsaFile,
     [](Lines& l) { l.push_back(l[1]); l.erase(l.begin() + 1); }, "is out of order after"},
    {"MsaTwice", kSampleMsaFile, [](Lines& l) { l.insert(l.begin() + 20, l[20]); }, "occurs again"},
    {"MsaRowMissing", kSampleMsaFile, [](Lines& l) { l.erase(l.begin() + 100); },
     "the MSA code table needs 65 and 323"},
    {"MsaBlankCodeRow", kSampleMsaFile, [](Lines& l) { l.insert(l.begin() + 1, "  ,130.00,130.00"); },
     "the all-space first entry is built in"},
    {"MsaTellingRowChanged", kSampleMsaFile, [](Lines& l) { l[FindLine(l, "01,")] = "01,127.58,123.18"; },
     "MSA code '01' must be row 1 with rates 127.57 and 123.18"},
    {"MsaLastRowChanged", kSampleMsaFile, [](Lines& l) { l[FindLine(l, "9340,")] = "9340,137.02,133.30"; },
     "MSA code '9340' must be row 388"},
    {"MsaRateAboveRange", kSampleMsaFile, [](Lines& l) { l[50] = l[50].substr(0, l[50].find(',')) + ",146.36,130.00"; },
     "hospital_rate 146.36 is outside 127.57-146.35"},
    {"MsaRateBelowRange", kSampleMsaFile, [](Lines& l) { l[50] = l[50].substr(0, l[50].find(',')) + ",130.00,123.17"; },
     "independent_rate 123.17 is outside 123.18-146.35"},
    {"MsaRateThreeDecimals", kSampleMsaFile, [](Lines& l) { l[50] = l[50].substr(0, l[50].find(',')) + ",130.001,130.00"; },
     "exactly 2 decimals"},
    {"MsaRateFiveIntegerDigits", kSampleMsaFile, [](Lines& l) { l[50] = l[50].substr(0, l[50].find(',')) + ",13000.00,130.00"; },
     "at most 4 integer digits"},
    {"MsaCodeThreeDigits", kSampleMsaFile, [](Lines& l) { l[200] = "123" + l[200].substr(l[200].find(',')); },
     "neither 2 digits (rural) nor 4 digits"},
    {"MsaRuralOutside80", kSampleMsaFile, [](Lines& l) { l[FindLine(l, "01,")] = "81,127.57,123.18"; }, "outside 01-80"},
    {"MsaHeader", kSampleMsaFile, [](Lines& l) { l[0] = "msa,hospital_rate,independent_rate"; }, "header must be"},
    {"MsaExtraColumn", kSampleMsaFile, [](Lines& l) { l[5] += ",1"; }, "4 columns, expected 3"},
    {"MsaByteOrderMark", kSampleMsaFile, [](Lines& l) { l[0] = "\xef\xbb\xbf" + l[0]; }, "byte-order mark"},
    {"CbsaOutOfOrder", kSampleCbsaFile, [](Lines& l) { std::swap(l[300], l[301]); }, "is out of order after"},
    {"CbsaTwice", kSampleCbsaFile, [](Lines& l) { l.insert(l.begin() + 300, l[300]); }, "occurs again"},
    {"CbsaRegularYearMissing", kSampleCbsaFile,
     [](Lines& l) { l[FindLine(l, "10180,")] = "10180,0.9000,,0.9000,0.9000,0.9000"; },
     "CBSA code '10180' has rows for 2006, 2008, 2009, 2010; it must have rows for 2006, 2007, 2008, 2009, 2010"},
    {"CbsaSpecialYearAdded", kSampleCbsaFile,
     [](Lines& l) { l[FindLine(l, "16020,")] = "16020,,,,0.9000,0.9609"; },
     "CBSA code '16020' has rows for 2009, 2010; it must have rows for 2010"},
    {"CbsaSpecialCodeMissing", kSampleCbsaFile, [](Lines& l) { l.erase(l.begin() + static_cast<long>(FindLine(l, "46940,"))); },
     "CBSA code '46940' is missing"},
    {"CbsaTellingRowChanged", kSampleCbsaFile,
     [](Lines& l) { l[FindLine(l, "02,")] = "02,1.2519,1.1224,1.2781,1.2572,1.2344"; },
     "CBSA code '02' must have wage indexes 1.2519, 1.1224, 1.2781, 1.2572, 1.2343"},
    {"CbsaIndexThreeDecimals", kSampleCbsaFile,
     [](Lines& l) { l[FindLine(l, "10180,")] = "10180,0.900,0.9000,0.9000,0.9000,0.9000"; }, "exactly 4 decimals"},
    {"CbsaIndexTwoIntegerDigits", kSampleCbsaFile,
     [](Lines& l) { l[FindLine(l, "10180,")] = "10180,00.9000,0.9000,0.9000,0.9000,0.9000"; },
     "1 integer digit and exactly 4 decimals"},
    {"CbsaIndexAboveRange", kSampleCbsaFile,
     [](Lines& l) { l[FindLine(l, "10180,")] = "10180,1.7702,0.9000,0.9000,0.9000,0.9000"; },
     "wi_2006 1.7702 is outside 0.6875-1.7701"},
    {"CbsaLastCodeChanged", kSampleCbsaFile,
     [](Lines& l) { l.back() = "49750" + l.back().substr(5); }, "the last urban CBSA code is '49750'"},
    {"CbsaFourDigitCode", kSampleCbsaFile, [](Lines& l) { l[200] = "1234" + l[200].substr(l[200].find(',')); },
     "neither 2 digits (rural) nor 5 digits"},
    {"ManifestBadLabel", kManifestName,
     [](Lines& l) { l[FindLine(l, "label")] = "label = draft"; }, "label must be 'sample' or 'official'"},
    {"ManifestSampleCalledOfficial", kManifestName,
     [](Lines& l) { l[FindLine(l, "label")] = "label = official"; }, "is named as sample data"},
    {"ManifestNoCbsa", kManifestName, [](Lines& l) { l.erase(l.begin() + static_cast<long>(FindLine(l, "cbsa ="))); },
     "'cbsa' is missing"},
    {"ManifestPathOutside", kManifestName,
     [](Lines& l) { l[FindLine(l, "msa =")] = "msa = ../elsewhere.csv"; }, "must be a plain file name"},
    {"ManifestFileMissing", kManifestName,
     [](Lines& l) { l[FindLine(l, "msa =")] = "msa = nothere.sample.csv"; }, "cannot read"},
};

class BrokenRuleTest : public ::testing::TestWithParam<BrokenCase> {};

// Applies the edit to a private copy of the set, so the project's files stay as they are and the
// cases do not affect one another.
TEST_P(BrokenRuleTest, IsRefusedWithTheRule) {
  const BrokenCase& c = GetParam();
  const DataSetCopy copy(ZK_DATA_DIR);
  copy.Edit(c.file, c.edit);
  // An edited table no longer matches the SHA-256 in the manifest, so the hashes are renewed;
  // otherwise the mismatch could be reported in place of the rule under test. The manifest cases
  // leave both tables, and so their hashes, unchanged.
  if (std::string(c.file) != kManifestName) copy.Rehash();
  auto set = std::make_unique<CheckedDataSet>();
  std::vector<std::string> errors;
  const Status read = ReadDataSet(copy.path(), *set, &errors);
  ASSERT_FALSE(read.ok());
  // The status carries the first error of the list.
  EXPECT_EQ(read.reason(), errors.front());
  // The whole list is searched because one edit can break several rules: dropping an MSA row
  // changes the count and also moves code 9340 from row 388 to 387.
  EXPECT_NE(Joined(errors).find(c.want_message), std::string::npos) << Joined(errors);
  // rfind with position 0 is a prefix test: the reason must begin with a path inside the copied
  // directory.
  EXPECT_EQ(read.reason().rfind(copy.path() + "/", 0), 0u) << read.reason();
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, BrokenRuleTest, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

class BrokenSetTest : public ::testing::TestWithParam<testing::BrokenSet> {};

// Runs the shared list of broken sets. No rehash follows here, so ReadDataSet sees the copy
// exactly as the break leaves it. No error list is passed either, so the file and the rule must
// both be in the one reason returned.
TEST_P(BrokenSetTest, IsRefusedWithFileAndRule) {
  const DataSetCopy copy(ZK_DATA_DIR);
  GetParam().breaks(copy);
  auto set = std::make_unique<CheckedDataSet>();
  const Status read = ReadDataSet(copy.path(), *set);
  ASSERT_FALSE(read.ok());
  // The reason must start with the path of the file at fault, not merely mention it.
  EXPECT_EQ(read.reason().rfind(copy / GetParam().file, 0), 0u) << read.reason();
  EXPECT_NE(read.reason().find(GetParam().rule), std::string::npos) << read.reason();
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenSetTest, ::testing::ValuesIn(testing::BrokenSets()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace zk
