// The searches against plain linear scans of the same tables: every code of
// each table, its byte neighbours and random bytes; every entry and year.
#include "pricing/table_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace zk {
namespace {

// The reference for FindCode, with the same numbering: entries count from 1, and 0 means not
// found. It compares raw bytes and does not use TextKey, so a mistake in the keys cannot hide in
// both searches.
int LinearFindCode(const WageTableFamily& f, const char* code) {
  for (int i = 1; i <= f.code_entries; ++i)
    if (std::memcmp(code, f.CodeEntry(i), static_cast<std::size_t>(f.code_len)) == 0) return i;
  return 0;
}

// The reference for FindRow. An entry owns the rows after the previous entry's last row up to its
// own last row. This scan runs forwards and keeps the last row that fits, where FindRow runs
// backwards and stops at the first. Entry 2 of the CBSA family owns rows 1-5, so year "003" gives
// row 3.
int LinearFindRow(const WageTableFamily& f, int entry, const char* year) {
  int best = 0;
  for (int r = f.LastRow(entry - 1) + 1; r <= f.LastRow(entry); ++r)
    if (std::memcmp(f.Row(r), year, kYearCodeLen) <= 0) best = r;
  return best;
}

// The name becomes the last part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct FamilyCase {
  const char* name;
  const WageTableFamily* family;
};
class SearchTest : public ::testing::TestWithParam<FamilyCase> {};

// A neighbour can itself be a code: "   01" with its last byte raised is "   02". The linear scan
// therefore decides what to expect, not a fixed 0.
TEST_P(SearchTest, BinarySearchAgreesWithLinearScanOnCodesAndNeighbours) {
  const WageTableFamily& f = *GetParam().family;
  for (int i = 1; i <= f.code_entries; ++i) {
    std::string code(f.CodeEntry(i), static_cast<std::size_t>(f.code_len));
    EXPECT_EQ(FindCode(f, code.data()), i) << "'" << code << "'";
    for (std::size_t pos = 0; pos < code.size(); ++pos) {
      for (int delta : {-1, 1}) {
        std::string near = code;
        near[pos] = static_cast<char>(static_cast<unsigned char>(near[pos]) + delta);
        EXPECT_EQ(FindCode(f, near.data()), LinearFindCode(f, near.data())) << "'" << near << "'";
      }
    }
  }
}

TEST_P(SearchTest, BinarySearchAgreesWithLinearScanOnRandomBytes) {
  const WageTableFamily& f = *GetParam().family;
  // A fixed seed, so a failure repeats on the next run.
  std::mt19937 rng(20100101);
  const char alphabet[] = " 0123456789\xff\x00A";
  char code[8];
  for (int n = 0; n < 200000; ++n) {
    // Odd rounds use any byte value. Even rounds draw mostly digits, which hit real codes far more
    // often.
    for (int i = 0; i < f.code_len; ++i) {
      code[i] = (n & 1) ? static_cast<char>(rng())
                        : alphabet[rng() % (sizeof alphabet - 1)];
    }
    // ASSERT stops at the first disagreement instead of reporting up to 200000 of them.
    ASSERT_EQ(FindCode(f, code), LinearFindCode(f, code));
  }
}

TEST_P(SearchTest, RowSearchAgreesWithLinearScanForEveryEntryAndYear) {
  const WageTableFamily& f = *GetParam().family;
  // "000" and the spaces sort before every real year code and must give 0; "999" and the \xff
  // bytes sort after them and must give the entry's last row.
  const char* years[] = {"000", "001", "002", "003", "004", "005", "006", "999", "   ", "\xff\xff\xff"};
  for (int entry = 1; entry <= f.code_entries; ++entry)
    for (const char* year : years)
      EXPECT_EQ(FindRow(f, entry, year), LinearFindRow(f, entry, year)) << entry << " " << year;
}

// A space sorts before a digit, so the all-space code heads the ascending table.
TEST_P(SearchTest, AllSpaceEntryIsFirstAndOwnsNoRows) {
  const WageTableFamily& f = *GetParam().family;
  const std::string spaces(static_cast<std::size_t>(f.code_len), ' ');
  EXPECT_EQ(FindCode(f, spaces.data()), 1);
  EXPECT_EQ(FindRow(f, 1, "005"), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, SearchTest,
                         ::testing::Values(FamilyCase{"Msa", &kMsaFamily}, FamilyCase{"Cbsa", &kCbsaFamily}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The MSA family must answer with its one entry for each of these dates, whether before or after
// 2005-04-01.
TEST(SelectYearTest, PicksTheLatestEntryNotAfterTheDate) {
  struct Case {
    const char* thru_date;
    const char* want_entry;
  } cases[] = {
      {"20060101", "20060101001"}, {"20061231", "20060101001"}, {"20070101", "20070101002"},
      {"20081231", "20080101003"}, {"20090101", "20090101004"}, {"20101231", "20100101005"},
      {"20110101", "20100101005"}, {"99999999", "20100101005"},
      {"20061340", "20060101001"},  // not a calendar date: text order decides
      {"19991231", "20060101001"},  // before the first entry: the first entry
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(SelectYear(kCbsaFamily, c.thru_date), kDateEntryLen), c.want_entry) << c.thru_date;
    EXPECT_EQ(std::string(SelectYear(kMsaFamily, c.thru_date), kDateEntryLen), "20050401001") << c.thru_date;
  }
}

TEST(TableShapeTest, EntryCountsAndCodeKindsAreTheDriversConstants) {
  EXPECT_EQ(kMsaFamily.code_entries, 389);
  EXPECT_EQ(kCbsaFamily.code_entries, 460);
  EXPECT_EQ(kMsaFamily.LastRow(kMsaCodeEntries), 388);
  // Fewer than 459 codes times 5 years = 2295, because some codes lack a row for some years.
  EXPECT_EQ(kCbsaFamily.LastRow(kCbsaCodeEntries), 2260);
  int msa_rural = 0, cbsa_rural = 0;
  // Starts at 2: entry 1, all spaces, would otherwise count as a rural code.
  for (int i = 2; i <= kMsaCodeEntries; ++i) msa_rural += kMsaFamily.CodeEntry(i)[0] == ' ';
  for (int i = 2; i <= kCbsaCodeEntries; ++i) cbsa_rural += kCbsaFamily.CodeEntry(i)[0] == ' ';
  EXPECT_EQ(msa_rural, 65);
  EXPECT_EQ(cbsa_rural, 64);
  // Code number k owns row k in the MSA family; "   01" owns rows 1-5.
  for (int i = 2; i <= kMsaCodeEntries; ++i) EXPECT_EQ(kMsaFamily.LastRow(i), i - 1);
  EXPECT_EQ(FindCode(kCbsaFamily, "   01"), 2);
  EXPECT_EQ(kCbsaFamily.LastRow(2), 5);
  EXPECT_EQ(kCbsaFamily.LastRow(3), 10);
  EXPECT_EQ(std::string(kCbsaFamily.CodeEntry(kCbsaCodeEntries), 5), "49740");
  EXPECT_EQ(std::string(kMsaFamily.CodeEntry(kMsaCodeEntries), 4), "9340");
}

}  // namespace
}  // namespace zk
