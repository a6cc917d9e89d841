/*
 * Tests that MachineFormatter writes the bytes its two formats promise. A fixture prices one test
 * claim before each of its tests, and the tests format it, or a rejected line, and compare the
 * result with the records or with CSV fields split back out of the line. The CsvLine test needs no
 * pricer: it fills records with chosen and random bytes and compares each formatted line with a
 * plain byte-by-byte rendering of the same rules.
 */
#include "batch/machine_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pricing/field_catalogue.h"
#include "pricing/return_codes.h"
#include "test_support/test_engine.h"

namespace zk::batch {
namespace {

// Splits one CSV line (without its LF) into fields, undoing RFC 4180 quoting.
std::vector<std::string> CsvFields(const std::string& line) {
  // Starting with one empty field makes an empty line give one field, and a comma at the end give
  // a last empty one: "a," splits into "a" and "".
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one, so the second is skipped; a single one ends
      // the quoting. The text "1,""2x" in its quotes comes back as 1,"2x.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Returns a copy, not a view, because Format calls it on a buffer that is gone once Format
// returns.
std::string WithoutLf(std::string_view line) {
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  return std::string(line.substr(0, line.size() - 1));
}

// SetUp prices bill_ in place, so test bodies see the claim record after the call. Each test gets
// its own fixture object, so a test may overwrite bill_ without touching the others.
class MachineOutputTest : public ::testing::Test {
 protected:
  std::unique_ptr<ClaimPricer> pricer_ = testing::TestEngine().NewPricer();

  // A priced claim: the record after the call and its result.
  std::string bill_ = testing::TestClaim("41");
  // Has no value of its own until the Price call in SetUp fills it.
  PpsRecord pps_;
  void SetUp() override { pricer_->Price(AsBill(bill_.data()), pps_); }

  // Formats one line into a buffer made with the room of one longest line. The default line
  // number, 7, is the one the CSV test looks for.
  std::string Format(MachineFormat format, bool rejected, std::uint64_t line_no = 7) {
    MachineFormatter f(format);
    OutBuffer out(f.MaxLineBytes());
    if (rejected) {
      // Four digits, a tab and 40 letters make 45 characters, short of the 123 of a claim record.
      // The tab is there to be shown as '?'. The stored count and the full length are equal:
      // nothing of the line was cut off.
      const std::string text = "0821\t" + std::string(40, 'x');
      f.AppendRejected(line_no, text.data(), text.size(), text.size(), {LineFault::kWrongLength, 0, 0}, out);
    } else {
      f.AppendClaim(line_no, AsBill(bill_.data()), pps_, out);
    }
    return WithoutLf(out.view());
  }
};

TEST_F(MachineOutputTest, RecordsLineIsTheClaimAfterTheCallThenTheResult) {
  const std::string line = Format(MachineFormat::kRecords, false);
  ASSERT_EQ(line.size(), kRecordsLineLen);
  EXPECT_EQ(line.substr(0, ZK_BILL_RECORD_SIZE), bill_);
  // Nine digits of which the last two are decimals: 175.50, the value the CSV test expects for the
  // same field.
  EXPECT_EQ(line.substr(ZK_BILL_FACILITY_RATE_OFF, 9), "000017550") << "the calculator's output is there";
  EXPECT_EQ(line.substr(ZK_BILL_RECORD_SIZE), std::string(reinterpret_cast<const char*>(&pps_), sizeof pps_));
}

TEST_F(MachineOutputTest, ClaimPricedInItsLineMakesTheLineOfTheClaimAfterTheCall) {
  MachineFormatter f(MachineFormat::kRecords);
  ASSERT_TRUE(f.prices_in_line());
  EXPECT_FALSE(MachineFormatter(MachineFormat::kCsv).prices_in_line());
  OutBuffer out(3 * f.MaxLineBytes());
  out.Append("before\n");  // lines already there stay
  // The filling gives any byte of the line that neither StartClaim nor Price writes a chance to
  // show as '#' in the comparison below.
  std::memset(out.Extend(f.MaxLineBytes()), '#', f.MaxLineBytes());  // a used buffer
  out.Clear();
  out.Append("before\n");
  std::string claim = testing::TestClaim("41");
  // The two references point into the bytes of out itself, so pricing through them completes the
  // line with no further append.
  const MachineFormatter::ClaimLine line = f.StartClaim(AsBill(claim.data()), out);
  pricer_->Price(line.bill, line.pps);
  // The expected line comes from AppendClaim on the fixture's claim, made from the same "41" and
  // priced apart, so this also relies on equal claims pricing equally.
  EXPECT_EQ(out.view(), "before\n" + Format(MachineFormat::kRecords, false) + "\n");
  EXPECT_EQ(claim, testing::TestClaim("41")) << "the claim is copied, not priced where it was";
}

TEST_F(MachineOutputTest, RecordsRejectedLineKeepsTheWidthAndCarriesNoReturnCode) {
  const std::string line = Format(MachineFormat::kRecords, true, 12345);
  ASSERT_EQ(line.size(), kRecordsLineLen);
  // 46 characters: the 45 that were read, with the tab replaced, and the first of the padding
  // spaces.
  EXPECT_EQ(line.substr(0, 46), "0821?" + std::string(40, 'x') + " ");
  EXPECT_EQ(line.substr(ZK_BILL_RECORD_SIZE, 2), "**");
  const std::string words = " LINE 12345 REJECTED: wrong length: 45 characters, a claim record has 123";
  // The words take 73 characters, so with the mark's 2 there are 33 spaces up to the 108 of a
  // result record.
  EXPECT_EQ(line.substr(ZK_BILL_RECORD_SIZE + 2), words + std::string(ZK_PPS_RECORD_SIZE - 2 - words.size(), ' '));
}

TEST_F(MachineOutputTest, CsvRowsHaveTheHeadersFields) {
  const std::vector<std::string> header = CsvFields(WithoutLf(CsvHeader()));
  const std::vector<std::string> priced = CsvFields(Format(MachineFormat::kCsv, false));
  const std::vector<std::string> rejected = CsvFields(Format(MachineFormat::kCsv, true));
  // The sizes must agree before the loop below uses the header's index on the priced row.
  ASSERT_EQ(priced.size(), header.size());
  ASSERT_EQ(rejected.size(), header.size());
  std::map<std::string, std::string> row;
  for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = priced[i];
  struct Expect {
    const char* field;
    const char* value;
  };
  // Values are compared after CsvFields has removed the quoting, so texts that start with spaces
  // appear here with those spaces and no quotes.
  for (const Expect& e : std::vector<Expect>{
           {"line", "7"},
           {"status", "priced"},
           {"reason", ""},
           {"bill_cond_code", "  "},           // text as it stands
           {"bill_height", "175.50"},          // 9(7)V99 as a decimal
           {"bill_weight", "70.00"},
           {"bill_thru_date", "20100315"},
           {"bill_msa_code", "  01"},
           {"bill_cbsa_code", "   01"},
           {"bill_special_wage_index", "0.0000"},
           {"bill_facility_rate", "175.50"},   // after the call
           {"bill_detail_drug_factor", ""},    // numeric field of spaces
           {"bill_detail_age", ""},
           {"pps_rtc", "00"},
           {"pps_rtc_name", "CLAIM-PAID"},
           {"pps_composite_rate", "175.50"},
           {"pps_calc_version", "T01.0"},
           {"pps_age_factor", "0.000"},
       })
    EXPECT_EQ(row[e.field], e.value) << e.field;
  EXPECT_EQ(rejected[0], "7");
  EXPECT_EQ(rejected[1], "rejected");
  EXPECT_EQ(rejected[2], "wrong length: 45 characters, a claim record has 123");
  // After the line number, status and reason, every field is empty, the return code's name
  // included.
  for (std::size_t i = 3; i < rejected.size(); ++i) EXPECT_EQ(rejected[i], "") << header[i];
}

TEST_F(MachineOutputTest, CsvQuotesWhatNeedsIt) {
  // Commas and quotes are printable: a claim may carry them in its texts.
  std::memcpy(AsBill(bill_.data()).cbsa_code, "1,\"2x", 5);
  // The five bytes went in after SetUp's pricing, so only the formatter meets them. The comma
  // forces quotes around the field and the inner quote is doubled.
  const std::string line = Format(MachineFormat::kCsv, false);
  EXPECT_NE(line.find(",\"1,\"\"2x\","), std::string::npos) << line;
  const std::vector<std::string> header = CsvFields(WithoutLf(CsvHeader()));
  // An unquoted comma would have split the text and given one field too many.
  EXPECT_EQ(CsvFields(line).size(), header.size());
}

// A priced claim's CSV line by the rules as they read, field after field,
// byte after byte: what the formatter's word-at-a-time reading must match.
std::string ReferenceCsvLine(std::uint64_t line_no, const BillRecord& bill, const PpsRecord& pps) {
  // Quotes a text that starts or ends with a space or holds a comma, quote, CR or LF. Inner spaces
  // alone do not call for quotes.
  auto text = [](const char* p, std::size_t n) {
    std::string t(p, n);
    bool quote = n > 0 && (t.front() == ' ' || t.back() == ' ');
    for (char c : t) quote = quote || c == ',' || c == '"' || c == '\n' || c == '\r';
    if (!quote) return t;
    std::string q(1, '"');
    for (char c : t) {
      if (c == '"') q.push_back('"');
      q.push_back(c);
    }
    q.push_back('"');
    return q;
  };
  // The order of the cases matters: all digits, then all spaces, then digits with one point, and
  // whatever is left, such as digits mixed with spaces, is treated as text.
  auto field = [&](const FieldInfo& f, const char* record) {
    const char* p = record + f.offset;
    if (f.kind == FieldKind::kNumber) {
      const std::string digits(p, f.width);
      if (digits.find_first_not_of("0123456789") == std::string::npos) {
        // With 2 decimals, "000017550" splits into "0000175" and "50"; the leading zeros go and
        // the result is "175.50". The last digit of the whole part stays, so zero is "0.00".
        std::string whole = digits.substr(0, f.width - f.decimals);
        while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
        // A field whose digits are all decimals has no whole part: "123" with 3 decimals becomes
        // "0.123".
        if (whole.empty()) whole = "0";
        if (f.decimals) whole.append(".").append(digits, f.width - f.decimals, f.decimals);
        return whole;
      }
      if (digits.find_first_not_of(' ') == std::string::npos) return std::string();
      // Digits and one point: a number, but not the one the field holds.
      const std::size_t point = digits.find('.');
      // Only the first point is taken out, so "1.2.3" still holds one and falls through to text.
      // The width test keeps out a lone ".", which would leave nothing behind and pass as digits.
      if (f.width > 1 && point != std::string::npos &&
          (digits.substr(0, point) + digits.substr(point + 1)).find_first_not_of("0123456789") == std::string::npos)
        return "'" + digits;
    }
    return text(p, f.width);
  };
  std::string line = std::to_string(line_no);
  line.append(",priced,");
  for (const FieldInfo& f : kBillFields)
    if (f.kind != FieldKind::kSpare) line.append(",").append(field(f, reinterpret_cast<const char*>(&bill)));
  bool first = true;
  for (const FieldInfo& f : kPpsFields) {
    if (f.kind == FieldKind::kSpare) continue;
    line.append(",").append(field(f, reinterpret_cast<const char*>(&pps)));
    // The name follows the first result field that is not a spare. Its comma is written even for a
    // code FindReturnCode does not know, which keeps the number of fields the same.
    if (first) {
      const ReturnCodeInfo* info = FindReturnCode(pps.rtc);
      line.append(",");
      if (info) line.append(info->name);
      first = false;
    }
  }
  return line;
}

// Every byte value at the first, a middle and the last place of every
// field, in records of digits and of spaces; records of random bytes; and
// records shaped as priced claims are.
TEST(CsvLine, MatchesTheRulesForEveryByteInEveryField) {
  MachineFormatter formatter(MachineFormat::kCsv);
  // A buffer of one line's room (the line is made apart, then appended)
  // and one of a chunk's (made in place), in turn.
  OutBuffer exact(formatter.MaxLineBytes());
  OutBuffer roomy(4 * formatter.MaxLineBytes());
  BillRecord bill;
  PpsRecord pps;
  int lines = 0;
  // A mismatch ends only this lambda, not the test: the loops go on, and the failed line is not
  // counted.
  auto check = [&](std::uint64_t line_no) {
    OutBuffer& out = lines % 2 == 0 ? exact : roomy;
    out.Clear();
    formatter.AppendClaim(line_no, bill, pps, out);
    ASSERT_EQ(WithoutLf(out.view()), ReferenceCsvLine(line_no, bill, pps));
    ++lines;
  };
  // Zeros exercise the dropping of leading zeros, sevens a number with none to drop, spaces the
  // empty field.
  for (char base : {'0', '7', ' '}) {
    for (FieldRecord record : kFieldRecords) {
      for (const FieldInfo& f : FieldsOf(record)) {
        for (std::size_t at : {std::size_t{0}, std::size_t{f.width} / 2, std::size_t{f.width} - 1}) {
          for (int byte = 0; byte < 256; ++byte) {
            std::memset(&bill, base, sizeof bill);
            std::memset(&pps, base, sizeof pps);
            // Set before the byte under test, so that when the return code is the field being
            // tried, its changed byte survives.
            std::memcpy(pps.rtc, "00", 2);
            char* r = record == FieldRecord::kBill ? reinterpret_cast<char*>(&bill) : reinterpret_cast<char*>(&pps);
            r[f.offset + at] = static_cast<char>(byte);
            check(static_cast<std::uint64_t>(byte) * 1000003u);
          }
        }
      }
    }
  }
  // The fixed seed makes each run draw the same records, so a failure can be repeated.
  std::mt19937_64 rng(15);
  // Zeros and spaces are repeated to make leading zeros and padding frequent. The draw leaves out
  // the string's closing NUL.
  const char alphabet[] = "0000000000123456789      ,\"\n\r\t!+-.AZaz\x7f\x80\xff";
  for (int i = 0; i < 20000; ++i) {
    auto fill = [&](char* p, std::size_t n) {
      const int style = static_cast<int>(rng() % 3);
      for (std::size_t k = 0; k < n; ++k)
        p[k] = style == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % (sizeof alphabet - 1)];
    };
    fill(reinterpret_cast<char*>(&bill), sizeof bill);
    fill(reinterpret_cast<char*>(&pps), sizeof pps);
    // Odd rounds keep the drawn bytes as return code, so unknown codes occur too.
    if (i % 2 == 0) std::memcpy(pps.rtc, i % 4 == 0 ? "60" : "00", 2);
    check(rng() % 100000000000u);
  }
  // Records as priced claims hold them: each number digits (with any
  // number of leading zeros), spaces, or the two mixed; each text of
  // printable bytes and spaces, at its ends too.
  const char printable[] = "  -./09AZaz~\x7f";
  for (int i = 0; i < 20000; ++i) {
    for (FieldRecord record : kFieldRecords) {
      char* r = record == FieldRecord::kBill ? reinterpret_cast<char*>(&bill) : reinterpret_cast<char*>(&pps);
      for (const FieldInfo& f : FieldsOf(record)) {
        const int style = static_cast<int>(rng() % 4);
        // From none to the full width. In a field of 9 with 4 drawn, "0000" is followed by five
        // random digits; styles 1 and 2 both use this, so about half the numbers are plain digits.
        const std::size_t zeros = rng() % (f.width + 1u);
        for (std::size_t k = 0; k < f.width; ++k) {
          char& c = r[f.offset + k];
          if (f.kind != FieldKind::kNumber) {
            c = printable[rng() % (sizeof printable - 1)];
          } else if (style == 0) {
            c = ' ';
          } else if (style == 3) {
            c = " 0123456789"[rng() % 11];
          } else {
            c = k < zeros ? '0' : static_cast<char>('0' + rng() % 10);
          }
        }
      }
    }
    const char* codes[] = {"00", "60", "  ", "9A"};
    std::memcpy(pps.rtc, codes[i % 4], 2);
    // Mostly up to 8 digits, with every seventh line number drawn from a range of up to 11.
    check(i % 7 == 0 ? rng() % 100000000000u : rng() % 100000000u);
  }
  // Each field takes 3 bases, 3 places and 256 bytes, 2304 lines. The 38 fields that are not
  // spares give 87552, and the random rounds add 40000, so the bound fails if a field table
  // shrinks noticeably.
  EXPECT_GT(lines, 120000);
}

TEST(CsvHeader, NamesEveryFieldOnceWithoutSpares) {
  const std::vector<std::string> header = CsvFields(WithoutLf(CsvHeader()));
  EXPECT_EQ(header.front(), "line");
  std::map<std::string, int> seen;
  for (const std::string& name : header) {
    // A repeated name would count to 2 here. The CSV row test looks values up by name and depends
    // on names being unique.
    EXPECT_EQ(++seen[name], 1) << name;
    EXPECT_EQ(name.find("spare"), std::string::npos) << name;
  }
  // 3 leading, 19 claim fields, return code and its name, 18 result fields.
  EXPECT_EQ(header.size(), 3u + 19u + 2u + 18u);
}

}  // namespace
}  // namespace zk::batch
