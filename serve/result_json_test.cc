/*
 * Prices claims with the built-in calculators and checks the JSON answer against a second
 * rendering of the same two records. Price() fills a claim and its result, AppendResultJson()
 * writes them, and Boost.JSON parses the text back, so broken JSON fails a test too. Field values
 * are compared with the batch CSV line, which CsvCells() takes apart by hand, and odd bytes with
 * what AppendJsonString() writes. Further tests pin the explanation, the absence of allocations
 * and the alphabet of the member names.
 */
#include "serve/result_json.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "batch/csv_claims.h"
#include "batch/machine_output.h"
#include "batch/out_buffer.h"
#include "pricing/builtin_calcs.h"
#include "pricing/driver.h"
#include "test_support/alloc_counter.h"
#include "test_support/claims.h"

namespace zk::serve {
namespace {

namespace json = boost::json;

// Both records as the driver leaves them: the answer shows the claim's fields after the call, so a
// test must not compare with the claim it passed in.
struct Priced {
  BillRecord bill;
  PpsRecord pps;
};

// The driver works on the copy in p, so the caller's claim stays as built. The driver is static:
// one serves all calls.
Priced Price(const BillRecord& claim) {
  static Driver driver(&BuiltinCalculator);
  Priced p{claim, {}};
  driver.Price(p.bill, p.pps);
  return p;
}

// The unquoted cells of a CSV line the batch writes for the claim, by column.
json::object CsvCells(const Priced& p) {
  // One claim is formatted as one line, and the header is parsed separately to learn which column
  // stands where.
  batch::MachineFormatter formatter(batch::MachineFormat::kCsv);
  batch::OutBuffer out(4096);
  formatter.AppendClaim(1, p.bill, p.pps, out);
  std::string header = batch::CsvHeader();
  // The line end is dropped here and from the line below; otherwise it would stick to the last
  // column's name and cell.
  header.pop_back();
  batch::CsvClaimColumns columns;
  EXPECT_TRUE(columns.Parse(header).ok());
  std::string line(out.view());
  line.pop_back();
  json::object cells;
  std::size_t at = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::string cell;
    if (at < line.size() && line[at] == '"') {
      // A quoted cell ends at a quote that is the line's last character or is not followed by
      // another quote. A doubled quote stands for one: "a""b" is read as a, then the pair as one
      // quote, then b.
      for (++at; !(line[at] == '"' && (at + 1 == line.size() || line[at + 1] != '"')); ++at) {
        if (line[at] == '"') ++at;
        cell.push_back(line[at]);
      }
      ++at;
    } else {
      while (at < line.size() && line[at] != ',') cell.push_back(line[at++]);
    }
    // Steps over the comma. After the last cell this goes past the end of the line, which the size
    // checks above allow for.
    ++at;
    // A column without a field is still read, to keep the position right, but left out, so that
    // cells.size() counts fields only.
    if (columns.field(i) != nullptr) cells[columns.field(i)->column] = cell;
  }
  return cells;
}

// Covers claims of several dates and one whose weight is text, so that number cells with and
// without digits are compared.
TEST(ResultJsonTest, EveryFieldIsItsBatchCsvCell) {
  testing::ClaimBuilder refused = testing::PaidClaim();
  refused.Weight("   70.5  ");  // characters that are not digits
  testing::ClaimBuilder rate_text = testing::PaidClaim("20050615");
  for (const BillRecord& claim : {BillRecord(testing::PaidClaim()), BillRecord(testing::PaidClaim("20070301").DetailFlag('T')),
                                  BillRecord(refused), BillRecord(rate_text)}) {
    const Priced p = Price(claim);
    std::string out;
    AppendResultJson(p.bill, p.pps, false, {"sample", "sample revision 1 (fingerprint 0123456789ab)"}, out);
    const json::object answer = json::parse(out).as_object();
    const json::object cells = CsvCells(p);
    for (const char* part : {"claim", "result"})
      for (const auto& member : answer.at(part).as_object())
        EXPECT_EQ(member.value(), cells.at(member.key())) << member.key();
    // The loop shows that each member has an equal cell; the equal totals show that no cell lacks
    // a member.
    EXPECT_EQ(answer.at("claim").as_object().size() + answer.at("result").as_object().size(), cells.size());
    EXPECT_EQ(answer.at("return_code"), cells.at("pps_rtc"));
    EXPECT_EQ(answer.at("data_set"), "sample");
    EXPECT_EQ(answer.at("data_set_title"), "sample revision 1 (fingerprint 0123456789ab)");
    EXPECT_FALSE(answer.contains("explanation"));
  }
}

// The factors repeat a result field, so the age factor is compared with that field instead of a
// fixed number.
TEST(ResultJsonTest, PaidClaimAnswersItsCodeVersionAndExplanation) {
  testing::ClaimBuilder training = testing::PaidClaim("20080615");
  training.CondCode("73").DetailFlag('T');
  const Priced p = Price(training);
  std::string out;
  AppendResultJson(p.bill, p.pps, true, {"sample", "sample revision 1 (fingerprint 0123456789ab)"}, out);
  const json::object answer = json::parse(out).as_object();
  EXPECT_EQ(answer.at("return_code"), "00");
  EXPECT_EQ(answer.at("return_code_name"), "CLAIM-PAID");
  EXPECT_EQ(answer.at("rate_version"), "C08.0");
  const json::object& e = answer.at("explanation").as_object();
  EXPECT_EQ(e.at("training").at("heading"), "Training");
  EXPECT_EQ(e.at("training").at("notes"), json::array({"For HEMO, Peritoneal, or CCPD"}));
  EXPECT_EQ(e.at("wage_blend").at("msa").at("lines").as_array().size(), 2u);
  EXPECT_EQ(e.at("wage_blend").at("cbsa").at("lines").as_array().size(), 6u);
  EXPECT_EQ(e.at("factors").at("age"), answer.at("result").at("pps_age_factor"));
}

TEST(ResultJsonTest, RefusedClaimHasNoExplanationAndAllocatesNothing) {
  const Priced p = Price(testing::PaidClaim("20120101"));
  std::string out;
  // Pricing and reserving come before the first count, so the difference measures
  // AppendResultJson() alone. An explanation is asked for, yet code 98 makes it null.
  out.reserve(kMaxResultJsonBytes);
  const std::uint64_t before = testing::AllocationCount();
  AppendResultJson(p.bill, p.pps, true, {"sample", "sample revision 1 (fingerprint 0123456789ab)"}, out);
  EXPECT_EQ(testing::AllocationCount(), before);
  const json::object answer = json::parse(out).as_object();
  EXPECT_EQ(answer.at("return_code"), "98");
  EXPECT_EQ(answer.at("return_code_name"), "THRU-DATE-PROB");
  EXPECT_TRUE(answer.at("explanation").is_null());
}

// Bytes from 0x7f up are escaped one by one as the code point of the same number: the pair c3 a9
// gives two escapes, not one character. The explicit length 3 keeps the leading zero byte in its
// case.
TEST(ResultJsonTest, StringsEscapeOnlyWhatJsonMust) {
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"", "\"\""},
      {"A 1-2 ~", "\"A 1-2 ~\""},
      {"say \"x\"", "\"say \\\"x\\\"\""},
      {"a\\b\\", "\"a\\\\b\\\\\""},
      {std::string_view("\0\n\x1f", 3), "\"\\u0000\\u000a\\u001f\""},
      {"\x7f\xc3\xa9z", "\"\\u007f\\u00c3\\u00a9z\""},
  };
  for (const auto& c : cases) {
    // The string starts with a character of its own, to show that the function appends and does
    // not overwrite.
    std::string out = "x";
    AppendJsonString(c.text, out);
    EXPECT_EQ(out.substr(1), c.json) << c.json;
  }
}

TEST(ResultJsonTest, FieldsWithBytesJsonEscapesAreWrittenAsStringsAre) {
  Priced p = Price(testing::PaidClaim("20120101"));
  // Every text field of the claim and the result filled with bytes JSON
  // escapes: each member is its name and its text as AppendJsonString()
  // writes it, and the answer stays JSON.
  constexpr std::string_view kOdd("\"\\\x01\x7f\xc3 a", 7);
  std::vector<std::string> members;
  for (FieldRecord which : {FieldRecord::kBill, FieldRecord::kPps}) {
    char* record = which == FieldRecord::kBill ? reinterpret_cast<char*>(&p.bill) : reinterpret_cast<char*>(&p.pps);
    for (const FieldInfo& f : FieldsOf(which)) {
      // Number fields are skipped: their cells follow the digit rules, so they are not simply the
      // record's bytes.
      if (!IsNamedField(f) || f.kind == FieldKind::kNumber) continue;
      // The seven bytes repeat over the field's width; a field three wide gets the quote, the
      // backslash and the 0x01.
      for (std::size_t i = 0; i < f.width; ++i) FieldChars(record, f)[i] = kOdd[i % kOdd.size()];
      std::string member(1, '"');
      member.append(f.column).append("\":");
      AppendJsonString(std::string_view(FieldChars(record, f), f.width), member);
      members.push_back(member);
    }
  }
  // Without a member the search loop below would pass without checking anything.
  ASSERT_FALSE(members.empty());
  std::string out;
  AppendResultJson(p.bill, p.pps, false, {"sample", "t"}, out);
  EXPECT_TRUE(json::parse(out).is_object());
  for (const std::string& member : members) EXPECT_NE(out.find(member), std::string::npos) << member;
}

// Names made of these characters alone can stand between quotes as they are.
TEST(ResultJsonTest, MemberNamesNeedNoEscaping) {
  for (FieldRecord which : {FieldRecord::kBill, FieldRecord::kPps})
    for (const FieldInfo& f : FieldsOf(which)) {
      if (!IsNamedField(f)) continue;
      for (char c : std::string_view(f.column))
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << f.column;
    }
}

}  // namespace
}  // namespace zk::serve
