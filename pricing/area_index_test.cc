// The direct indexes against the searches they replace: every code of the
// indexes' shapes (digits and spaces in any arrangement), codes of other
// bytes, and through dates on both sides of every date where a search or
// a validity rule can change its answer.
#include "pricing/area_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pricing/table_search.h"
#include "base/text_key.h"
#include "pricing/wage_tables.h"

namespace zk {
namespace {

// The lookups as the searches and the rules decide them.
AreaOutcome SearchedMsa(const char* code, const char* thru_date) {
  const char* year = SelectYear(kMsaFamily, thru_date);
  const int entry = FindCode(kMsaFamily, code);
  if (entry == 0) return {kAreaUnknownCode, 0};
  const int row = FindRow(kMsaFamily, entry, year + kDateLen);
  return {row, row == 0 ? 0 : static_cast<int>((year - kMsaFamily.date_table) / kDateEntryLen) + 1};
}

bool RefusedByRule(const char* code, const char* thru_date) {
  for (const ValidityRule& rule : kValidityRules) {
    const int order = std::memcmp(thru_date, rule.year, 4);  // the through year, unsigned bytes
    if (rule.after ? order <= 0 : order >= 0) continue;
    for (int c = 0; c < rule.code_count; ++c)
      if (std::memcmp(code, rule.codes[c], kCbsaCodeLen) == 0) return true;
  }
  return false;
}

AreaOutcome SearchedCbsa(const char* code, const char* thru_date) {
  if (RefusedByRule(code, thru_date)) return {kAreaNoRow, 0};
  const char* year = SelectYear(kCbsaFamily, thru_date);
  const int entry = FindCode(kCbsaFamily, code);
  if (entry <= 1) return {kAreaUnknownCode, 0};
  const int row = FindRow(kCbsaFamily, entry, year + kDateLen);
  return {row, row == 0 ? 0 : static_cast<int>((year - kCbsaFamily.date_table) / kDateEntryLen) + 1};
}

// The date entry matters only with a row.
void ExpectSame(AreaOutcome got, AreaOutcome want, const std::string& code, const char* date) {
  ASSERT_EQ(got.row, want.row) << "code '" << code << "' date " << std::string(date, 8);
  if (want.row > 0) {
    ASSERT_EQ(got.date_entry, want.date_entry) << "code '" << code << "' date " << std::string(date, 8);
  }
}

// Dates on both sides of every date entry and every rule's year, the ends
// of the range, and dates that are not dates.
std::vector<std::string> Dates() {
  std::vector<std::string> dates = {"00000000", "20051231", "20060101", "20101231", "20110101",
                                    "99991231", "2009    ", "2008\xff\xff\xff\xff", "\xff\xff\xff\xff\xff\xff\xff\xff",
                                    "20071340", "200:0101"};
  for (int i = 1; i <= kCbsaDateEntries; ++i) {
    std::string d(kCbsaFamily.DateEntry(i), kDateLen);
    dates.push_back(d);
    std::string before = d;
    before[7] = static_cast<char>(before[7] - 1);  // 2007010 + "0": before the first of January
    dates.push_back(before);
  }
  for (const ValidityRule& rule : kValidityRules) {
    for (const char* tail : {"0101", "1231", "0000", "9999"}) dates.push_back(std::string(rule.year) + tail);
  }
  return dates;
}

// All codes of n characters from digits and the space, in every
// arrangement (11^n of them).
std::vector<std::string> ShapedCodes(int n) {
  std::vector<std::string> codes;
  std::string code(static_cast<std::size_t>(n), ' ');
  const char alphabet[] = "0123456789 ";
  std::size_t total = 1;
  for (int i = 0; i < n; ++i) total *= 11;
  for (std::size_t k = 0; k < total; ++k) {
    std::size_t v = k;
    for (int i = n - 1; i >= 0; --i, v /= 11) code[static_cast<std::size_t>(i)] = alphabet[v % 11];
    codes.push_back(code);
  }
  return codes;
}

// Codes with other bytes: one or more characters outside digits and space.
std::vector<std::string> OtherCodes(int n) {
  std::mt19937 rng(15);
  std::vector<std::string> codes;
  for (int k = 0; k < 20000; ++k) {
    std::string code(static_cast<std::size_t>(n), '0');
    for (char& c : code) c = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : "0123456789 "[rng() % 11]);
    codes.push_back(code);
  }
  for (const char* odd : {"0\x01", "\xff\xff", "  :0", "/9", "01  ", "4226a", "4226\xb0"}) {
    std::string code(odd);
    code.resize(static_cast<std::size_t>(n), '0');
    codes.push_back(code);
  }
  return codes;
}

TEST(AreaIndexTest, MsaFindsWhatTheSearchesFind) {
  const std::vector<std::string> dates = Dates();
  const std::vector<std::string> shaped = ShapedCodes(kMsaCodeLen);
  int rows = 0;
  for (const std::string& code : shaped)
    for (const std::string& date : dates) {
      const AreaOutcome want = SearchedMsa(code.data(), date.data());
      rows += want.row > 0 ? 1 : 0;
      ExpectSame(MsaOutcome(code.data(), date.data()), want, code, date.data());
    }
  EXPECT_EQ(rows, kMsaRateRows * static_cast<int>(dates.size()));  // every row is found
  for (const std::string& code : OtherCodes(kMsaCodeLen))
    for (const std::string& date : dates)
      ExpectSame(MsaOutcome(code.data(), date.data()), SearchedMsa(code.data(), date.data()), code, date.data());
}

TEST(AreaIndexTest, CbsaFindsWhatTheSearchesAndRulesFind) {
  const std::vector<std::string> dates = Dates();
  std::vector<std::string> codes = ShapedCodes(kCbsaCodeLen);
  for (std::string& code : OtherCodes(kCbsaCodeLen)) codes.push_back(std::move(code));
  int refused = 0;
  for (const std::string& code : codes)
    for (const std::string& date : dates) {
      const AreaOutcome want = SearchedCbsa(code.data(), date.data());
      refused += RefusedByRule(code.data(), date.data()) ? 1 : 0;
      ExpectSame(CbsaOutcome(code.data(), date.data()), want, code, date.data());
    }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace zk
