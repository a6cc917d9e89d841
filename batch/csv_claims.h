// Claims as CSV with named columns: the input of `ZKMGR100 --batch FILE
// --input csv`, for people who keep claims in a spreadsheet.
//
// The file is RFC 4180 CSV. Its first line names the columns by the batch
// CSV output's names (machine_output.h): a claim field's column is
// `bill_height` for BILL-HEIGHT, and every claim field but the spares has
// one. The output's other columns (line, status, reason, the pps_ fields,
// pps_rtc_name) may stand there too and are not read, so a CSV the batch
// wrote reads back as it is; any other name, or a name given twice, makes
// the header unusable.
//
// Every later line is one claim: the fresh-claim image (records.h), with
// each cell of a claim column put into its field as the CSV output writes
// that field, read backwards:
//   - an empty cell is spaces;
//   - a number field takes a decimal number -- digits, with or without a
//     point -- as the digits of the number it spells, with the implied
//     point, however wide the cell: "170.00", "170", "000017000" and
//     "170." are all BILL-HEIGHT "000017000", "170.5" is "000017050"; a
//     number with more integer digits or decimals than the field has is
//     refused, never cut;
//   - a number field takes an apostrophe and then exactly as many
//     characters as it has ("'1234567.5") as those characters: so the
//     output writes a number field whose characters spell a number but are
//     not its digits (kCsvAsItStands);
//   - a number field takes a cell of exactly its width that is no decimal
//     number (" 170     ", "1,70" in a field of 4) as its characters: so
//     the output writes a number field's characters that are not a number;
//   - a number field takes a decimal number with spaces around it (" 170",
//     "170 ") as that number, and spaces alone as spaces; any other cell
//     in a number field ("-5", "1 70", "1,70") is refused;
//   - a date field takes CCYY-MM-DD ("2010-06-15") as CCYYMMDD: the output
//     writes a date's 8 characters as they stand, never as 10;
//   - anything else stands as it is, padded with spaces to its field: text
//     keeps its leading spaces (a rural MSA code is "  01", quoted).
// So the claim columns of a line the batch wrote give back the claim
// record it was written from, whatever its bytes.
//
// A line that makes no claim -- a cell longer than its field, a number
// field's cell that is no number, a number with more digits or decimals
// than its field, a quote inside a cell that
// is not quoted, characters after a closing quote, a quoted cell that the
// line ends in, a byte a claim record cannot hold (control bytes, DEL,
// bytes above 0x7E), a count of cells other than the header's -- is
// rejected with the reason (LineVerdict), like a line that is not a claim
// record. A cell never spans lines: a line break inside quotes cannot be
// in a claim field, so the line it ends is rejected.
#ifndef ZK_BATCH_CSV_CLAIMS_H_
#define ZK_BATCH_CSV_CLAIMS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/line_check.h"
#include "batch/line_splitter.h"
#include "base/status.h"
#include "pricing/field_catalogue.h"
#include "pricing/records.h"

namespace zk::batch {

// The longest header line read.
inline constexpr std::size_t kMaxCsvHeader = 4096;

// What each column of a CSV file feeds, from its header line.
class CsvClaimColumns {
 public:
  // Reads the header line (without its line end; a UTF-8 byte-order mark
  // before it is allowed). Returns the reason it names no usable columns.
  Status Parse(std::string_view header);

  std::size_t size() const { return fields_.size(); }
  // The field column `i` feeds: a claim field, or a result field or
  // nullptr for a column of the output that claims do not have.
  const FieldInfo* field(std::size_t i) const { return fields_[i]; }

 private:
  std::vector<const FieldInfo*> fields_;
};

// CSV line -> claim record: the claim of one line of `length` characters
// (without its line end) under `columns`, into `bill`. Returns a verdict of
// LineFault::kNone, or why the line makes no claim (bill is then
// unspecified). A line longer than kMaxCsvLine is refused unread.
// REQUIRES: line holds min(length, kMaxCsvLine) characters.
LineVerdict ClaimFromCsvLine(const CsvClaimColumns& columns, const char* line, std::uint64_t length,
                             BillRecord& bill);

// The same for front ends that read CSV themselves: the claim of `line`,
// or the reason it has none ("bill_height: 3 decimals (the field has 2)").
Status ClaimFromCsv(const CsvClaimColumns& columns, std::string_view line, BillRecord& bill);

// The claim columns, as a reason lists them: "bill_cond_code, bill_rev_code, ...".
std::string ClaimColumnList();

// One claim field's cell, its text without quotes, into its field of
// `bill`, read as a CSV line's cell is (so "170.5", "2010-06-15" and "  01"
// mean what they mean there). For front ends that take claims field by
// field (named JSON fields). Returns the reason it does not fit
// ("bill_height: 3 decimals (the field has 2)"); the field is then
// unspecified. REQUIRES: f is a claim field.
Status ClaimFieldFromCell(const FieldInfo& f, std::string_view text, BillRecord& bill);

// Whether a CSV line of `length` characters is a row of empty cells, the
// empty line too (",,,", ",\"\","): a row that the batch skips, unpriced,
// as spreadsheets write them after their claims. No claim line the CSV
// output writes is one: it has its line number.
// REQUIRES: line holds min(length, kMaxCsvLine) characters.
bool IsEmptyCsvRow(const char* line, std::uint64_t length);

// Reads the header line from `fd` byte by byte, so that the descriptor is
// left at the first claim line for the reading that follows. Returns the
// reason when there is none (an empty input, a read error, a line longer
// than kMaxCsvHeader).
Status ReadCsvHeaderLine(int fd, std::string& header);

}  // namespace zk::batch

#endif  // ZK_BATCH_CSV_CLAIMS_H_
