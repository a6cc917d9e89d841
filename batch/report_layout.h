// The batch report: a columnar listing for people, in lines of exactly
// 133 characters ended by LF. Character 1 of every line is the printer's
// carriage control ("1": start a new page, " ": next line), the other 132
// are the print line. A page is kPageLines lines: five heading lines
// (title with the data set, run date and page number; the input; a blank;
// column titles; a rule) and then up to kDetailLinesPerPage lines, one per
// input line in input order -- a priced claim with its key inputs, return
// code and name, payment and the version that decided it, or a rejected
// line with the reason. The totals follow on pages of their own: claims
// and total paid per return code, with the codes' names and meanings, then
// the claims priced and paid, the lines rejected per reason and the lines
// read.
//
// The page of every line follows from its line number alone, so chunks of
// lines are formatted on any thread and give the same bytes.
#ifndef ZK_BATCH_REPORT_LAYOUT_H_
#define ZK_BATCH_REPORT_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "batch/line_check.h"
#include "batch/out_buffer.h"
#include "batch/tally.h"
#include "pricing/records.h"

namespace zk::batch {

inline constexpr std::size_t kReportLineLen = 133;
inline constexpr std::size_t kReportLineBytes = kReportLineLen + 1;  // with its LF
inline constexpr int kPageLines = 60;
inline constexpr int kHeadingLines = 5;
inline constexpr int kDetailLinesPerPage = kPageLines - kHeadingLines;
static_assert(kDetailLinesPerPage > 0);

class ReportLayout {
 public:
  // run_date: "YYYY-MM-DD"; input_name: as the user named the input;
  // data_set_label: "sample", "official" (other labels are shown as given);
  // data_set_title: the set's name, revision and short fingerprint, shown
  // on heading line 3 when given; first_claim_line: the line number of
  // the first claim line, 0 for the input format's (1 records, 2 CSV).
  // CSV input: the lines after the header line (line 1) are the claims, and
  // the totals count the lines rejected for their cells.
  ReportLayout(std::string_view run_date, std::string_view input_name,
               std::string_view data_set_label, InputFormat input_format = InputFormat::kRecords,
               std::string_view data_set_title = {}, std::uint64_t first_claim_line = 0);

  // The most bytes the lines of `lines` consecutive input lines take,
  // headings included.
  static std::size_t MaxBytes(std::size_t lines);

  // The report line of input line `line_no` (from 1), preceded by the page
  // heading when it is the first line of a page.
  void AppendClaim(std::uint64_t line_no, const BillRecord& bill, const PpsRecord& pps,
                   OutBuffer& out) const;
  void AppendRejected(std::uint64_t line_no, const LineVerdict& verdict, std::uint64_t length,
                      OutBuffer& out) const;
  // CSV input: an empty line or a row of empty cells, not priced.
  void AppendSkipped(std::uint64_t line_no, OutBuffer& out) const;

  // The totals pages of a run that read tally.LineCount() lines; with CSV
  // input, a count of the rows skipped when there were any.
  std::string Totals(const Tally& tally) const;

  // The heading lines of page `page`; `totals` chooses the totals columns.
  void AppendHeading(std::uint64_t page, bool totals, OutBuffer& out) const;

 private:
  void HeadingIfDue(std::uint64_t line_no, OutBuffer& out) const;

  InputFormat input_format_;
  std::uint64_t first_line_;   // the line number of the first claim line
  std::string title_;          // heading line 1 without the page number
  std::string input_;          // heading line 2
  std::string claim_titles_;   // heading lines 3 to 5 of detail pages
  std::string totals_titles_;  // heading lines 3 to 5 of totals pages
};

}  // namespace zk::batch

#endif  // ZK_BATCH_REPORT_LAYOUT_H_
