// Claims as CSV: the header, each cell as the exact inverse of the CSV
// output, the lines that make no claim, and the batch run over CSV input.
#include "batch/csv_claims.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/machine_output.h"
#include "batch/reject_reason.h"
#include "test_support/test_dir.h"
#include "test_support/test_engine.h"

namespace zk::batch {
namespace {

// The record's raw bytes, so that two claims compare whole, with the fields that no CSV column
// names included.
std::string Bytes(const BillRecord& bill) { return std::string(reinterpret_cast<const char*>(&bill), sizeof bill); }

// The baseline of the expected records: a test overwrites the fields its cells should fill and
// leaves the rest as InitFreshBill sets them.
std::string Fresh() {
  BillRecord bill;
  InitFreshBill(bill);
  return Bytes(bill);
}

// The batch's CSV line of `bill` (with any result), without its LF.
std::string CsvLineOf(const BillRecord& bill) {
  // Nothing is priced here: the result columns come from an initialised result, and the tests read
  // only the claim columns back.
  PpsRecord pps;
  InitPps(pps);
  const MachineFormatter formatter(MachineFormat::kCsv);
  OutBuffer out(formatter.MaxLineBytes());
  formatter.AppendClaim(7, bill, pps, out);
  std::string line(out.view());
  // Callers need the bare line: Claim takes a line without its end, and Claims adds an LF or a CR
  // LF of its own.
  line.pop_back();
  return line;
}

// CsvHeader ends with its line end, which is cut here so that the text can go straight to Parse,
// or get a new line end in Claims.
std::string OutputHeader() {
  std::string h = CsvHeader();
  h.pop_back();
  return h;
}

// EXPECT rather than ASSERT, as an ASSERT can only return from a void function. A header that does
// not parse marks the test failed, and the test goes on with the columns as Parse left them.
CsvClaimColumns Columns(const std::string& header) {
  CsvClaimColumns columns;
  const Status status = columns.Parse(header);
  EXPECT_TRUE(status.ok()) << status.reason();
  return columns;
}

// The claim of one line, or its reason prefixed by "!".
std::string Claim(const CsvClaimColumns& columns, const std::string& line) {
  // Not set up with InitFreshBill on purpose of the check: ClaimFromCsv itself has to give the
  // fields without a cell their fresh values, and the comparisons with Fresh() depend on it.
  BillRecord bill;
  const Status status = ClaimFromCsv(columns, line, bill);
  return status.ok() ? Bytes(bill) : "!" + status.reason();
}

// Whether the characters of number field `f` spell a number but are not
// its digits ("2.7544", "1234567.5"): the output writes them after an
// apostrophe, so that they do not read as the number.
bool SpellsANumber(const char* p, const FieldInfo& f) {
  // Takes out the first point and asks whether digits alone are left. "1234567.5" becomes
  // "12345675" and counts; "1.7.0" keeps its second point and does not, and plain digits without a
  // point do not either.
  std::string text(p, f.width);
  const std::size_t point = text.find('.');
  // A lone "." has to be turned away here: without its point the text is empty, and the search
  // below would find nothing wrong with it.
  if (point == std::string::npos || text.size() == 1) return false;
  text.erase(point, 1);
  return text.find_first_not_of("0123456789") == std::string::npos;
}

// Round trip: each drawn claim is written by CsvLineOf, read back by Claim under the full output
// header, and compared byte for byte. The generator's seed is fixed, so a failing line comes up
// again on the next run.
TEST(CsvClaims, TheOutputsClaimColumnsReadBackToTheRecordWhateverItsBytes) {
  // Every field drawn as digits, spaces, or a mix of the characters that
  // need quoting or look like numbers.
  std::mt19937_64 rng(11);
  const std::string mix = " 0123456789.,\"A-'";
  const CsvClaimColumns columns = Columns(OutputHeader());
  int spelt = 0;
  for (int n = 0; n < 3000; ++n) {
    BillRecord bill;
    InitFreshBill(bill);
    char* b = reinterpret_cast<char*>(&bill);
    // Fields without a column keep their fresh bytes. The CSV line could not carry other values,
    // so drawing them would make the comparison fail.
    for (const FieldInfo* f : kFieldsWhere<FieldRecord::kBill, IsNamedField>) {
      char* p = FieldChars(b, *f);
      // Of the seven kinds, 0 to 2 give digits, 3 gives all spaces and 4 to 6 give the mix. Number
      // fields wider than one character are then drawn again for kinds 5 and 6.
      const auto kind = rng() % 7;
      for (std::size_t i = 0; i < f->width; ++i)
        p[i] = kind < 3 ? static_cast<char>('0' + rng() % 10) : kind == 3 ? ' ' : mix[rng() % mix.size()];
      // One character has no room for both a digit and a point, so such a field keeps its mixed
      // draw. In the new draw about half the characters are taken modulo 1 and come out as '0',
      // which makes runs of zeros frequent.
      if (kind >= 5 && f->kind == FieldKind::kNumber && f->width > 1) {
        // A number's characters with a point, where the output puts it or
        // anywhere (first, last), or digits and spaces.
        for (std::size_t i = 0; i < f->width; ++i) p[i] = static_cast<char>('0' + rng() % (rng() % 2 ? 10 : 1));
        // A third of the draws put the point just before the decimals: with width 9 and 2 decimals
        // at index 9 - 2 - 1 = 6, as in "123456.78". The others put it at a random index.
        if (kind == 5) p[rng() % 3 == 0 ? f->width - f->decimals - 1 : rng() % f->width] = '.';
        if (kind == 6) p[rng() % f->width] = ' ';
      }
      // Counts the fields that need the output's apostrophe, for the check after the loop.
      spelt += f->kind == FieldKind::kNumber && SpellsANumber(p, *f);
    }
    const std::string line = CsvLineOf(bill);
    // Stops at the first claim that differs and shows its line; going on could repeat one fault
    // thousands of times.
    ASSERT_EQ(Claim(columns, line), Bytes(bill)) << line;
  }
  // Guards the test itself: if a change to the draws made such fields rare, the apostrophe rule
  // would go nearly untested while the round trips still passed.
  EXPECT_GT(spelt, 100);
}

// One cell under a header of one column. The name becomes part of the test's name, so it has to be
// unique and made of letters, digits or underscores.
struct CellCase {
  const char* name;
  const char* column;
  std::string cell;  // as it stands in the file
  std::string want;  // the field's characters, or "!" and the reason
};

// A number is scaled to its field's decimals and filled with zeros on the left. bill_height has 7
// integer digits and 2 decimals, so "170.5" gives 0000170 and 50; bill_special_wage_index has 2
// and 4, so "1" gives 01 and 0000. The number reading comes first: "1234567.5" is as wide as
// bill_height and still becomes 123456750. Characters that are no number stand only at exactly the
// field's width, so "-00000140" is kept and "-5" is refused.
const CellCase kCellCases[] = {
    {"NumberAsTheOutputWritesIt", "bill_height", "170.00", "000017000"},
    {"NumberWithFewerDecimals", "bill_height", "170.5", "000017050"},
    {"WholeNumber", "bill_height", "170", "000017000"},
    {"NumberWithoutIntegerDigits", "bill_height", ".5", "000000050"},
    {"LargestNumber", "bill_height", "9999999.99", "999999999"},
    {"LeadingZerosDoNotCount", "bill_height", "00000000170.00", "000017000"},
    {"EmptyCellIsSpaces", "bill_height", "", "         "},
    // Digits are the number they spell, however wide the cell.
    {"DigitsAsWideAsTheFieldAreTheNumber", "bill_height", "000017000", "001700000"},
    {"WholeIndexAsWideAsTheField", "bill_special_wage_index", "000001", "010000"},
    {"WholeIndexOneDigit", "bill_special_wage_index", "1", "010000"},
    {"WholeIndexTwoDigits", "bill_special_wage_index", "01", "010000"},
    {"RateAsWideAsTheField", "bill_facility_rate", "000000140", "000014000"},
    {"RateOneShorter", "bill_facility_rate", "00000140", "000014000"},
    {"Rate", "bill_facility_rate", "140", "000014000"},
    {"IndexDecimalsOnly", "bill_special_wage_index", "0.0001", "000001"},
    {"NumberWithAPointAsWideAsTheField", "bill_height", "1234567.5", "123456750"},
    {"IndexTooManyDigitsAsWideAsTheField", "bill_special_wage_index", "123456",
     "!bill_special_wage_index: 6 integer digits (the field has 2)"},
    {"IndexTooManyDigitsWithLeadingZeros", "bill_special_wage_index", "000123",
     "!bill_special_wage_index: 3 integer digits (the field has 2)"},
    {"RateTooManyDecimalsAsWideAsTheField", "bill_facility_rate", "1234.5678",
     "!bill_facility_rate: 4 decimals (the field has 2)"},
    // An apostrophe before exactly the field's characters keeps them as
    // they stand: how the output writes characters that spell a number.
    {"ApostropheKeepsCharactersThatSpellANumber", "bill_height", "'1234567.5", "1234567.5"},
    {"ApostropheKeepsAnyCharacters", "bill_special_wage_index", "'1.0312", "1.0312"},
    {"ApostropheBeforeFewerCharactersIsNoNumber", "bill_height", "'170", "!bill_height: not a number (digits with or without a point)"},
    {"ApostropheBeforeMoreCharactersIsNoNumber", "bill_height", "'1234567.50", "!bill_height: not a number (digits with or without a point)"},
    {"ApostropheInATextFieldStands", "bill_msa_code", "'0101", "!bill_msa_code: 5 characters (the field has 4)"},
    // Spaces around a number do not count.
    {"SpaceBeforeANumber", "bill_height", "\" 170\"", "000017000"},
    {"SpaceAfterANumber", "bill_height", "170 ", "000017000"},
    {"SpacesAroundANumberWithAPoint", "bill_height", "  1.5  ", "000000150"},
    {"SpacesAroundTooManyDecimals", "bill_height", " 1.555", "!bill_height: 3 decimals (the field has 2)"},
    {"SpacesAroundTooManyDigits", "bill_detail_age", " 1234 ", "!bill_detail_age: 4 integer digits (the field has 3)"},
    // Exactly the field's width of characters that are no number stand:
    // the output writes them so, spaces around digits too.
    {"FieldWidthWithSpacesStands", "bill_height", "\" 170     \"", " 170     "},
    {"FieldWidthWithSpaceInsideStands", "bill_height", "170 00   ", "170 00   "},
    {"FieldWidthSignedStands", "bill_facility_rate", "-00000140", "-00000140"},
    {"NarrowFieldWidthWithSpaceStands", "bill_detail_age", "\" 74\"", " 74"},
    // Anything else in a number field is refused, naming the form.
    {"DigitsWithASpaceIsNoNumber", "bill_height", "170 00", "!bill_height: not a number (digits with or without a point)"},
    {"DecimalCommaIsNoNumber", "bill_height", "\"1,70\"", "!bill_height: not a number (digits with or without a point)"},
    {"TwoPointsIsNoNumber", "bill_height", "1.7.0", "!bill_height: not a number (digits with or without a point)"},
    {"PointAloneIsNoNumber", "bill_height", ".", "!bill_height: not a number (digits with or without a point)"},
    {"SignIsNoNumber", "bill_height", "-5", "!bill_height: not a number (digits with or without a point)"},
    {"SpacesAloneAreAnEmptyCell", "bill_height", "\"  \"", "         "},
    {"TooManyDecimals", "bill_height", "170.123", "!bill_height: 3 decimals (the field has 2)"},
    {"TooManyDigits", "bill_height", "12345678", "!bill_height: 8 integer digits (the field has 7)"},
    {"WordsAreNoNumber", "bill_height", "170 cm and more", "!bill_height: not a number (digits with or without a point)"},
    {"QuotedCellTooLongForAnyField", "bill_height", "\"" + std::string(40, '1') + "\"",
     "!bill_height: 40 characters (the field has 9)"},
    {"NoDecimalsField", "bill_detail_age", "74", "074"},
    {"NoDecimalsFieldTakesNoDecimals", "bill_detail_age", "74.5", "!bill_detail_age: 1 decimal (the field has 0)"},
    {"OneIntegerDigit", "bill_detail_drug_factor", "1.0000", "10000"},
    {"WageIndex", "bill_special_wage_index", "1.0312", "010312"},
    {"RuralCodeKeepsItsSpaces", "bill_msa_code", "\"  01\"", "  01"},
    {"TextIsPaddedOnTheRight", "bill_msa_code", "01", "01  "},
    {"TextTooLong", "bill_msa_code", "01234", "!bill_msa_code: 5 characters (the field has 4)"},
    {"DateAsItStands", "bill_thru_date", "20100615", "20100615"},
    {"EmptyDateIsSpacesNotTheFreshZeros", "bill_thru_date", "", "        "},
    // A date in the form CCYY-MM-DD is its CCYYMMDD.
    {"IsoDate", "bill_thru_date", "2010-06-15", "20100615"},
    {"IsoBirthDate", "bill_birth_date", "1945-01-01", "19450101"},
    {"IsoDateIsNotChecked", "bill_thru_date", "2010-13-45", "20101345"},
    {"DateWithSlashesTooLong", "bill_thru_date", "2010/06/15",
     "!bill_thru_date: 10 characters (a date is CCYYMMDD or CCYY-MM-DD)"},
    {"DateWithShortMonthTooLong", "bill_birth_date", "1945-1-01",
     "!bill_birth_date: 9 characters (a date is CCYYMMDD or CCYY-MM-DD)"},
    {"DateWithLettersInIsoForm", "bill_thru_date", "2010-Jun-1",
     "!bill_thru_date: 10 characters (a date is CCYYMMDD or CCYY-MM-DD)"},
    {"DoubledQuoteIsAQuote", "bill_cond_code", "\"7\"\"\"", "7\""},
    {"QuotedComma", "bill_cond_code", "\",7\"", ",7"},
    {"Flag", "bill_detail_flag", "T", "T"},
};

class CsvCellTest : public ::testing::TestWithParam<CellCase> {};

// With a single column the cell is the entire line, which is why the cells in the table that hold
// commas carry their own quotes.
TEST_P(CsvCellTest, CellGoesIntoItsField) {
  const CellCase& c = GetParam();
  const CsvClaimColumns columns = Columns(c.column);
  const std::string got = Claim(columns, c.cell);
  // The "!" tells a reason from field characters, so the characters wanted in a row must not begin
  // with one.
  if (c.want[0] == '!') {
    EXPECT_EQ(got, c.want);
    return;
  }
  // The field as wanted; every other field as in the fresh claim.
  std::string want = Fresh();
  // Gives the place and width of the column's field, so that the expected record can be patched
  // without naming a member.
  const FieldInfo* f = FieldByColumn(c.column);
  ASSERT_NE(f, nullptr);
  // A wanted text of another length would shift the bytes after the field in the replace below,
  // and the failure would point at the wrong fields.
  ASSERT_EQ(c.want.size(), f->width);
  want.replace(f->offset, f->width, c.want);
  EXPECT_EQ(got, want);
}

// The lambda names each test after its row, so a failure reads like
// Cells/CsvCellTest.CellGoesIntoItsField/Rate rather than ending in an index.
INSTANTIATE_TEST_SUITE_P(Cells, CsvCellTest, ::testing::ValuesIn(kCellCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// A header and a line that cannot become a claim under it. The reason stands here without the "!",
// which the test adds.
struct LineCase {
  const char* name;
  std::string header;
  std::string line;
  std::string want_reason;
};

// Positions count bytes from 1: in "73,08" followed by a tab, the tab is byte 6. Quotes do not
// shield a control byte, and in a character of several bytes the first one is named. A comma at
// the end opens one more, empty cell, so "73,0821,170," has 4. A fault is named by its column when
// the claim has that column, otherwise by the cell's place.
const LineCase kLineCases[] = {
    {"TooFewCells", "bill_cond_code,bill_rev_code,bill_height", "73,0821", "2 cells (the header has 3)"},
    {"TooManyCells", "bill_cond_code,bill_rev_code,bill_height", "73,0821,170,", "4 cells (the header has 3)"},
    {"EmptyLineIsOneCell", "bill_cond_code,bill_rev_code", "", "1 cell (the header has 2)"},
    {"QuoteInsideAnUnquotedCell", "bill_cond_code,bill_rev_code", "7\"3,0821",
     "bill_cond_code: a quote in a cell that is not quoted"},
    {"TextAfterTheClosingQuote", "bill_cond_code,bill_rev_code", "\"73\"x,0821",
     "bill_cond_code: characters after the closing quote"},
    {"LineEndsInsideQuotes", "bill_cond_code,bill_rev_code", "73,\"0821",
     "bill_rev_code: the line ends inside a quoted cell"},
    {"ControlByte", "bill_cond_code,bill_rev_code", "73,08\t21", "byte 0x09 at position 6 cannot be in a claim record"},
    {"ByteAbove7E", "bill_cond_code,bill_rev_code", "73,08\xC3\xA9", "byte 0xC3 at position 6 cannot be in a claim record"},
    {"QuotedCrIsAControlByteToo", "bill_cond_code,bill_rev_code", "\"7\r\",0821",
     "byte 0x0D at position 3 cannot be in a claim record"},
    {"FaultInAColumnThatIsNotReadIsNamedByItsPlace", "line,bill_cond_code", "1\"2,73",
     "cell 1: a quote in a cell that is not quoted"},
    {"LineLongerThanAnyClaimLine", "bill_cond_code", std::string(5000, 'x'),
     "5000 characters, longer than a claim line can be"},
};

class CsvLineTest : public ::testing::TestWithParam<LineCase> {};

// Compares the complete reason, not just its start, so a change of wording has to be made in the
// table too.
TEST_P(CsvLineTest, LineMakesNoClaim) {
  const LineCase& c = GetParam();
  EXPECT_EQ(Claim(Columns(c.header), c.line), "!" + c.want_reason);
}

INSTANTIATE_TEST_SUITE_P(Lines, CsvLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Only commas and pairs of quotes around nothing make an empty row. A space counts as content
// here, although a number cell of spaces alone reads as empty; four quotes are a cell holding one
// quote, and text after a closing quote is content as well.
TEST(CsvClaims, EmptyRowsAreTheEmptyLineAndRowsOfEmptyCells) {
  const struct {
    std::string line;
    bool empty;
  } cases[] = {
      {"", true},           {",", true},         {",,,,", true},      {"\"\"", true},
      {"\"\",\"\"", true},  {",\"\",", true},    {" ", false},        {",,0", false},
      {"0,,", false},       {"\"\"\"\"", false}, {"\"\"x", false},    {",\" \",", false},
      {"'", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEmptyCsvRow(c.line.data(), c.line.size()), c.empty) << c.line;
  // Past the longest line read: a line too long, whatever it holds.
  const std::string commas(kMaxCsvLine + 1, ',');
  // One comma less would still be within the limit; at this length the row has to be refused as
  // too long instead of being passed over as empty.
  EXPECT_FALSE(IsEmptyCsvRow(commas.data(), commas.size()));
  // The output's claim lines never are, even of a claim of spaces.
  BillRecord spaces;
  std::memset(&spaces, ' ', sizeof spaces);
  const std::string line = CsvLineOf(spaces);
  EXPECT_FALSE(IsEmptyCsvRow(line.data(), line.size())) << line;
}

// The header's order decides where a cell goes: 70 is the weight and 170 the height. The expected
// bytes are placed by offsetof, so the link from column name to member is checked without the
// field table that CsvCellTest uses.
TEST(CsvClaims, ColumnsInAnyOrderAndMissingOnesFromTheFreshClaim) {
  const CsvClaimColumns columns = Columns("\"bill_weight\",bill_height");
  std::string want = Fresh();
  want.replace(offsetof(BillRecord, height), 9, "000017000");
  want.replace(offsetof(BillRecord, weight), 9, "000007000");
  EXPECT_EQ(Claim(columns, "70,170"), want);
}

// Output can be fed back as input: the header takes the result columns, and their cells are passed
// over. 175.50 stands twice in the line, but only the one under bill_height reaches the record.
TEST(CsvClaims, OutputColumnsThatAClaimDoesNotHaveAreNotRead) {
  const CsvClaimColumns columns =
      Columns("line,status,reason,bill_height,pps_rtc,pps_rtc_name,pps_composite_rate");
  std::string want = Fresh();
  want.replace(offsetof(BillRecord, height), 9, "000017550");
  EXPECT_EQ(Claim(columns, "9,priced,,175.50,00,CLAIM-PAID,175.50"), want);
}

// The expected error is the beginning of the message, so a row may leave out a long tail such as
// the rest of the column list.
struct HeaderCase {
  const char* name;
  std::string header;
  std::string want_error;  // "": usable
};

// The byte order mark is a literal of its own because the "b" of bill_height is a hex digit and
// would be taken into the \xBF escape. An empty header counts as one column with an empty name,
// hence the unknown column ''.
const HeaderCase kHeaderCases[] = {
    {"EveryOutputColumn", OutputHeader(), ""},
    {"ByteOrderMarkBeforeIt", "\xEF\xBB\xBF" "bill_height", ""},
    {"QuotedNames", "\"bill_height\",\"bill_weight\"", ""},
    {"MisspeltName", "bill_height,bill_wieght", "unknown column 'bill_wieght' in the CSV header; the claim columns are "
                                                "bill_cond_code, bill_rev_code, bill_height"},
    {"SpareHasNoColumn", "bill_spare1", "unknown column 'bill_spare1'"},
    {"NameOfTheRecordLayout", "BILL-HEIGHT", "unknown column 'BILL-HEIGHT'"},
    {"EmptyHeader", "", "unknown column ''"},
    {"NameTwice", "bill_height,bill_weight,bill_height", "column 'bill_height' is named twice in the CSV header"},
    {"NotCsv", "bill_height,\"bill_weight", "the CSV header line is not CSV: cell 2: the line ends inside a quoted cell"},
};

class CsvHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// Calls Parse itself, since Columns would report a refused header as a test failure.
TEST_P(CsvHeaderTest, HeaderIsUsableOrSaysWhyNot) {
  const HeaderCase& c = GetParam();
  CsvClaimColumns columns;
  const Status status = columns.Parse(c.header);
  if (c.want_error.empty()) {
    EXPECT_TRUE(status.ok()) << status.reason();
  } else {
    // ASSERT, as the check below needs the reason of a status that has failed.
    ASSERT_FALSE(status.ok());
    // rfind from position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(status.reason().rfind(c.want_error, 0), 0u) << status.reason();
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, CsvHeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// ---- The batch run over CSV input, with the stand-in pricer.

using zk::testing::ReadFile;
using zk::testing::WriteFile;

// A test gets its settings from Options, passes them to Run, and then looks at the files in dir_
// and at diag_. The file names are fixed, so what a run wrote has to be read before the next run
// if both are to be compared.
class CsvBatchTest : public ::testing::Test {
 protected:
  // Writes the input file and returns quiet, single-threaded settings that a test then adjusts.
  // The file name picks the format: "in.csv" is read as CSV, another name as records. Output is in
  // record form by default, so that runs over both inputs can be compared byte for byte.
  BatchOptions Options(const std::string& input, const std::string& input_bytes) {
    WriteFile(dir_ / input, input_bytes);
    BatchOptions o;
    o.input = dir_ / input;
    o.input_format = input == "in.csv" ? InputFormat::kCsv : InputFormat::kRecords;
    o.machine = MachineFormat::kRecords;
    o.machine_file = dir_ / "out.txt";
    o.run_date = "2024-05-01";
    o.threads = 1;
    o.quiet = true;
    return o;
  }
  // Runs the batch with its messages going to a file. The file is truncated on opening, so diag_
  // holds the messages of the latest run alone.
  int Run(const BatchOptions& o) {
    const std::string diag_path = dir_ / "diag.txt";
    const int fd = open(diag_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int status = RunBatch(o, engine_, fd);
    close(fd);
    diag_ = ReadFile(diag_path);
    return status;
  }

  zk::testing::TestDir dir_;
  testing::TestEngine engine_;
  std::string diag_;
};

// n claims as records and as the batch's own CSV lines (with every output
// column, so most lines are longer than a record), CR LF on every third.
void Claims(int n, std::string& records, std::string& csv) {
  // Both texts are built from the same claims in the same order, which lets a test expect equal
  // output from them.
  records.clear();
  csv = OutputHeader() + "\n";
  for (int i = 1; i <= n; ++i) {
    // Nine digits and the closing NUL. The heights differ from claim to claim, beginning with
    // 000010001, so claims that change places do not look alike.
    char height[10];
    std::snprintf(height, sizeof height, "%09d", 10000 + i);
    // Each 11th claim takes "99" instead of "41", so the input is not all of one kind; with 300
    // claims that is 27 of them.
    const std::string claim = testing::TestClaim(i % 11 == 0 ? "99" : "41", height);
    records += claim + "\n";
    // The const_cast only meets AsBill's parameter type: CsvLineOf takes the record by const
    // reference, and the string must not be written through it.
    csv += CsvLineOf(AsBill(const_cast<char*>(claim.data()))) + (i % 3 == 0 ? "\r\n" : "\n");
  }
}

// The run over records sets the expected output, and ten runs over CSV have to match it. Pieces of
// 1 and 7 bytes are far shorter than a line, so cells, quotes and CR LF pairs get split between
// pieces, and with 8 threads the results must still come out in input order.
TEST_F(CsvBatchTest, PricesWhatTheRecordsPriceOnAnyThreadsAndPieces) {
  std::string records, csv;
  Claims(300, records, csv);
  ASSERT_EQ(Run(Options("in.txt", records)), kExitAllRead) << diag_;
  // Has to be read now, as the CSV runs write to the same out.txt.
  const std::string from_records = ReadFile(dir_ / "out.txt");
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{200}, std::size_t{4093}}) {
    for (int threads : {1, 8}) {
      BatchOptions o = Options("in.csv", csv);
      o.piece_bytes = piece;
      o.threads = threads;
      ASSERT_EQ(Run(o), kExitAllRead) << diag_;
      // A plain comparison in EXPECT_TRUE keeps a mismatch from printing two complete outputs.
      EXPECT_TRUE(ReadFile(dir_ / "out.txt") == from_records) << threads << " threads, pieces of " << piece;
    }
  }
}

TEST_F(CsvBatchTest, BadLinesAreRejectedWithTheirFileLineNumberAndTheRunGoesOn) {
  const std::string csv =
      "bill_provider_type,bill_height\n"
      "41,175.50\n"
      "41,175.505\n"
      "41\n"
      "41,170\n";
  BatchOptions o = Options("in.csv", csv);
  o.machine = MachineFormat::kCsv;
  o.report = dir_ / "report.txt";
  EXPECT_EQ(Run(o), kExitRejected);
  std::vector<std::string> lines;
  std::istringstream out(ReadFile(dir_ / "out.txt"));
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // One output line for each claim line, rejected ones included, and none for a header.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("2,priced,,", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("3,rejected,bill_height: 3 decimals (the field has 2),,", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("4,rejected,1 cell (the header has 2),,", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("5,priced,,", 0), 0u) << lines[3];

  const std::string report = ReadFile(dir_ / "report.txt");
  EXPECT_NE(report.find("          3 *** REJECTED: bill_height: 3 decimals (the field has 2)"), std::string::npos);
  for (const char* total : {"LINES REJECTED: CELLS THAT DO NOT FIT A CLAIM", "LINES READ AFTER THE HEADER LINE"}) {
    const std::size_t at = report.find(total);
    ASSERT_NE(at, std::string::npos) << total;
    // Cuts the report from the label to the end of its line and strips the padding, which leaves
    // the count as the last thing in the text.
    std::string line = report.substr(at, report.find('\n', at) - at);
    line.erase(line.find_last_not_of(' ') + 1);
    // One side is made a std::string so that the characters are compared; two plain pointers would
    // compare addresses.
    EXPECT_EQ(line.back(), total == std::string("LINES READ AFTER THE HEADER LINE") ? '4' : '2') << line;
  }
  EXPECT_EQ(report.find("WRONG LENGTH"), std::string::npos);
}

// Empty rows must change neither the output nor the exit status, only the counts. The expected
// output again comes from a run over records, which has no such rows.
TEST_F(CsvBatchTest, EmptyRowsAreSkippedAndCountedOnAnyThreadsAndPieces) {
  std::string records, csv;
  Claims(300, records, csv);
  ASSERT_EQ(Run(Options("in.txt", records)), kExitAllRead) << diag_;
  const std::string from_records = ReadFile(dir_ / "out.txt");
  // After every 7th claim an empty line, a row of empty cells or a CR LF,
  // and at the end the empty line many exporters write: 44 rows.
  const std::size_t cells = Columns(OutputHeader()).size();
  // A row of n cells has n - 1 commas. The three forms take turns through the index skipped % 3
  // below.
  const std::string empties[] = {"\n", std::string(cells - 1, ',') + "\n", "\r\n"};
  std::string with_empties;
  std::istringstream in(csv);
  int line_no = 0, skipped = 0, claim_line_300 = 0;
  for (std::string line; std::getline(in, line); ++line_no) {
    // getline drops the LF but keeps a CR before it, so the lines that ended in CR LF still do.
    with_empties += line + "\n";
    if (line_no == 300) claim_line_300 = line_no + 1 + skipped;
    if (line_no > 0 && line_no % 7 == 0) with_empties += empties[skipped++ % 3];
  }
  with_empties += "\n";
  ++skipped;
  // Claims 7, 14 and so on to 294 are followed by 42 rows, and the one at the end makes 43.
  ASSERT_EQ(skipped, 43);
  // 300 claims and 43 empty rows; the header is not counted.
  const std::string counts = "batch: 343 lines: 300 claims priced";
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{300}}) {
    for (int threads : {1, 8}) {
      BatchOptions o = Options("in.csv", with_empties);
      o.piece_bytes = piece;
      o.threads = threads;
      // The counts looked for below are in the messages, which a quiet run would hold back.
      o.quiet = false;
      ASSERT_EQ(Run(o), kExitAllRead) << diag_;
      EXPECT_TRUE(ReadFile(dir_ / "out.txt") == from_records) << threads << " threads, pieces of " << piece;
      EXPECT_NE(diag_.find(counts), std::string::npos) << diag_;
      EXPECT_NE(diag_.find("0 lines rejected; total paid "), std::string::npos) << diag_;
      EXPECT_NE(diag_.find("; 43 empty rows skipped; "), std::string::npos) << diag_;
    }
  }
  // The lines keep the file's line numbers; the report shows the rows
  // skipped in their place and counts them.
  BatchOptions o = Options("in.csv", with_empties);
  o.machine = MachineFormat::kCsv;
  o.report = dir_ / "report.txt";
  o.threads = 4;
  o.piece_bytes = 64;
  ASSERT_EQ(Run(o), kExitAllRead) << diag_;
  const std::string out = ReadFile(dir_ / "out.txt");
  // A skipped row leaves no line in the output, not even an empty one.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 300);
  // The search starts before the final LF, at size() - 2, and so finds the LF that ends the line
  // before the last.
  const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
  EXPECT_EQ(last.rfind(std::to_string(claim_line_300) + ",priced,", 0), 0u) << last;
  EXPECT_EQ(out.find("\n9,"), std::string::npos);  // line 9 is the first row skipped
  EXPECT_NE(out.find("\n10,priced,"), std::string::npos);
  const std::string report = ReadFile(dir_ / "report.txt");
  EXPECT_NE(report.find("          9 --- SKIPPED: AN EMPTY ROW, NOT PRICED"), std::string::npos);
  for (const auto& [total, count] : {std::pair{"LINES SKIPPED: EMPTY ROWS, NOT PRICED", "43"},
                                     std::pair{"LINES READ AFTER THE HEADER LINE", "343"}}) {
    const std::size_t at = report.find(total);
    ASSERT_NE(at, std::string::npos) << total;
    std::string line = report.substr(at, report.find('\n', at) - at);
    line.erase(line.find_last_not_of(' ') + 1);
    // Compares as many characters at the end as the expected count has.
    EXPECT_EQ(line.substr(line.size() - std::strlen(count)), count) << line;
  }
}

TEST_F(CsvBatchTest, RunsWithoutEmptyRowsSayNothingOfThem) {
  BatchOptions o = Options("in.csv", "bill_height\n170\n");
  // With a quiet run, the word missing from diag_ would prove nothing.
  o.quiet = false;
  o.report = dir_ / "report.txt";
  ASSERT_EQ(Run(o), kExitAllRead) << diag_;
  EXPECT_EQ(diag_.find("skipped"), std::string::npos) << diag_;
  EXPECT_EQ(ReadFile(dir_ / "report.txt").find("SKIPPED"), std::string::npos);
}

// A misspelt column and an input of no bytes both fail the run as a whole, unlike a bad claim
// line, which only rejects that line. Neither the output nor the report may have been created by
// then.
TEST_F(CsvBatchTest, UnusableHeaderEndsTheRunBeforeAnyOutput) {
  for (const std::string& input : {std::string("bill_height,bill_wieght\n170,70\n"), std::string()}) {
    BatchOptions o = Options("in.csv", input);
    o.report = dir_ / "report.txt";
    EXPECT_EQ(Run(o), kExitFailed);
    EXPECT_NE(diag_.find(input.empty() ? "the input has no CSV header line" : "unknown column 'bill_wieght'"),
              std::string::npos)
        << diag_;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "report.txt"));
  }
}

// The header has no line end here and still counts as a complete header line.
TEST_F(CsvBatchTest, HeaderAloneIsARunOfNoClaims) {
  BatchOptions o = Options("in.csv", "bill_height");
  EXPECT_EQ(Run(o), kExitAllRead) << diag_;
  EXPECT_EQ(ReadFile(dir_ / "out.txt"), "");
}

TEST_F(CsvBatchTest, StandardInputAfterItsHeaderLine) {
  std::string records, csv;
  Claims(50, records, csv);
  ASSERT_EQ(Run(Options("in.txt", records)), kExitAllRead) << diag_;
  const std::string from_records = ReadFile(dir_ / "out.txt");
  // A pipe: the header is read byte by byte, the claims as they arrive.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The name "in.csv" serves only to select the CSV format; the empty file is not read, as the
  // input is then set to "-".
  BatchOptions o = Options("in.csv", "");
  o.input = "-";
  // Descriptor 0 belongs to the whole test process, so it is kept here and put back after the run.
  const int saved_stdin = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  // Everything is written before anything reads, so the CSV has to fit into the pipe's buffer;
  // with many more claims this write would block for good.
  ASSERT_EQ(write(fds[1], csv.data(), csv.size()), static_cast<ssize_t>(csv.size()));
  // The reader sees the end of the input only once no write end is open. Left open, the run would
  // wait for more bytes forever.
  close(fds[1]);
  const int status = Run(o);
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  EXPECT_EQ(status, kExitAllRead) << diag_;
  EXPECT_TRUE(ReadFile(dir_ / "out.txt") == from_records);
}

}  // namespace
}  // namespace zk::batch
