// The priced records for other programs, one line per input line, in
// input order, each ended by LF. Nothing else is written: no header unless
// asked for, no trailer, no state carried from one line to the next.
//
// records: the claim record after the call (123 characters) followed by
//   the result record (108), 231 characters. A rejected line has the same
//   width: its first 123 characters as read (bytes a record cannot hold
//   shown as '?', a short line padded with spaces), then "**" where the
//   return code stands -- never a return code, so a reader that checks the
//   code sees it at once -- then " LINE <n> REJECTED: <reason>" padded
//   with spaces.
// csv: comma-separated values (RFC 4180 quoting): the line number, the
//   status ("priced" or "rejected"), the reason of a rejection, then every
//   field of the claim record and the result record but the spares, and
//   the return code's name. Numeric fields that hold digits are written as
//   decimals with their point ("175.50"); numeric fields of spaces are
//   empty; numeric fields whose characters spell a number but are not its
//   digits ("1234567.5" in a field of 2 decimals) are written after an
//   apostrophe (kCsvAsItStands), so that no reader takes them for the
//   number; anything else is written as it stands. A rejected line leaves
//   the record fields empty. The header line of field names (CsvHeader) is
//   written only when asked for.
#ifndef ZK_BATCH_MACHINE_OUTPUT_H_
#define ZK_BATCH_MACHINE_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "batch/line_check.h"
#include "batch/out_buffer.h"
#include "pricing/records.h"

namespace zk::batch {

enum class MachineFormat { kRecords, kCsv };

inline constexpr std::size_t kRecordsLineLen = ZK_BILL_RECORD_SIZE + ZK_PPS_RECORD_SIZE;
inline constexpr char kRejectedMark[] = "**";

// Written before a numeric field's characters that spell a number but are
// not its digits: they stand as they are ("'1234567.5").
inline constexpr char kCsvAsItStands = '\'';

// The CSV header line, LF included.
std::string CsvHeader();

// The line --header writes before the header line, naming the data set:
// "# data set: TITLE" and, for a set that is not official, "; Sample
// reference data: payments are not official", LF included; "" without a
// title. Output without --header has no such line.
std::string CsvDataSetComment(std::string_view label, const std::string& title);

class MachineFormatter {
 public:
  explicit MachineFormatter(MachineFormat format) : format_(format) {}

  // The most bytes one line takes.
  std::size_t MaxLineBytes() const;

  void AppendClaim(std::uint64_t line_no, const BillRecord& bill, const PpsRecord& pps,
                   OutBuffer& out) const;

  // Records: a claim's line is its two records as the call leaves them,
  // so the claim may be priced in its line. StartClaim appends the line of
  // a claim about to be priced -- the claim record copied in, the LF --
  // and returns the records in it; pricing them there makes the line
  // AppendClaim would append. REQUIRES: prices_in_line().
  bool prices_in_line() const { return format_ == MachineFormat::kRecords; }
  struct ClaimLine {
    BillRecord& bill;
    PpsRecord& pps;  // to be written in full by the call
  };
  ClaimLine StartClaim(const BillRecord& bill, OutBuffer& out) const {
    char* line = out.Extend(kRecordsLineLen + 1);
    std::memcpy(line, &bill, sizeof bill);
    line[kRecordsLineLen] = '\n';
    return {AsBill(line), AsPps(line + sizeof bill)};
  }
  // `text`: the stored characters of the line (stored of them), `length`
  // its full length.
  void AppendRejected(std::uint64_t line_no, const char* text, std::size_t stored,
                      std::uint64_t length, const LineVerdict& verdict, OutBuffer& out) const;

 private:
  MachineFormat format_;
};

}  // namespace zk::batch

#endif  // ZK_BATCH_MACHINE_OUTPUT_H_
