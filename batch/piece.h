// The per-piece work of a batch, the one implementation of it that every
// way of running a batch calls: the lines of a piece of the input split,
// checked, priced and formatted -- report lines, machine output lines --
// and counted, on the calling thread.
//
// A piece is scanned (ScanPiece) and given its lines (SplitState::TakeLines,
// line_splitter.h: its line numbers, and the start of its first line when
// that began in the pieces before it); PieceWork then does the rest. The
// batch pipeline (pipeline.h) reads the pieces of a file on every core and
// writes what PieceWork leaves, in input order; PricePiece runs the same
// steps over a caller's piece of whole lines in memory, for the library's
// entry zk_batch_price_piece, so that a piece's output is that piece's part
// of the whole run's, byte for byte.
#ifndef ZK_BATCH_PIECE_H_
#define ZK_BATCH_PIECE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "batch/csv_claims.h"
#include "batch/line_splitter.h"
#include "batch/machine_output.h"
#include "batch/out_buffer.h"
#include "batch/pricing_engine.h"
#include "batch/report_layout.h"
#include "batch/tally.h"

namespace zk::batch {

// The most lines whose output is handed on at once.
inline constexpr std::size_t kChunkLines = 8192;

// What the lines become.
struct PieceFormat {
  const ReportLayout* report = nullptr;       // nullptr: no report lines
  const MachineFormatter* machine = nullptr;  // nullptr: no machine output
  // When set, the lines are claims as CSV under these columns.
  const CsvClaimColumns* csv = nullptr;
  // false: the tally counts the claims without what they pay (its
  // payments stay 0), for a run that shows no payment.
  bool sum_paid = true;
};

// The output of consecutive input lines.
struct ChunkOutput {
  std::uint64_t first_line = 0;   // line number (from 1) of the first
  std::uint64_t lines = 0;
  std::uint64_t input_bytes = 0;  // input bytes read for them
  const OutBuffer* report = nullptr;   // their report lines
  const OutBuffer* machine = nullptr;  // their machine lines
  const Tally* tally = nullptr;
};

class PieceWork;

// Takes each group of lines PieceWork formatted, before it formats more.
class GroupReceiver {
 public:
  virtual ~GroupReceiver() = default;
  // work.group(): the lines formatted since the last group, kChunkLines of
  // them unless they are the piece's last. The buffers are emptied after
  // the call returns.
  virtual void TakeGroup(const PieceWork& work, bool last_of_piece) = 0;
};

// One thread's working storage for pieces, allocated once (a few MiB; made
// on the heap, as it is large): each line's output is formatted into it,
// and nothing is allocated per line or per piece.
class PieceWork {
 public:
  explicit PieceWork(const PieceFormat& format);
  PieceWork(const PieceWork&) = delete;
  PieceWork& operator=(const PieceWork&) = delete;

  // Formats and counts the lines of the piece data[0 .. bytes - 1], which
  // `lines` gives, pricing the claims with `pricer`, and hands them to
  // `receiver` in groups, in order, the last flagged (a piece without
  // lines gives one empty group); the first group counts the piece's
  // bytes. A claim record may be priced where it stands in the piece (with
  // CSV output). REQUIRES: data has kPiecePadding readable bytes after the
  // piece.
  void PriceLines(char* data, std::size_t bytes, const PieceLines& lines, ClaimPricer& pricer,
                  GroupReceiver& receiver);

  // The group being handed on, and its counts.
  const ChunkOutput& group() const { return group_; }
  // Where each of the group's lines' output ends in the report and the
  // machine buffer, for a write that fails part way.
  const std::uint32_t* report_ends() const { return report_ends_; }
  const std::uint32_t* machine_ends() const { return machine_ends_; }
  // The machine lines' buffer, for a receiver that has them formatted
  // straight into memory of its own (OutBuffer::Window), which it may move
  // on as it takes each group.
  OutBuffer& machine() { return machine_; }

 private:
  // Empties the buffers (keeping a window of the machine buffer) for the
  // next group.
  void NextGroup();
  // The steps of a line, defined (inline) in piece.cc, the one place that
  // calls them.
  inline void Format(ClaimPricer& pricer, std::uint64_t line_no, char* text, std::uint64_t length, bool clean);
  inline void FormatCsv(ClaimPricer& pricer, std::uint64_t line_no, const char* text, std::size_t stored,
                        std::uint64_t length);
  [[gnu::always_inline]] inline void Price(ClaimPricer& pricer, std::uint64_t line_no, BillRecord& claim);
  inline void Priced(ClaimPricer& pricer, std::uint64_t line_no, BillRecord& bill, PpsRecord& pps);
  inline void Reject(std::uint64_t line_no, const char* text, std::size_t stored, std::uint64_t length,
                     const LineVerdict& verdict);
  inline void LineDone();

  const PieceFormat format_;
  const bool in_line_;  // claims are priced in their machine output line
  std::unique_ptr<char[]> joined_;  // CSV: a line begun in an earlier piece
  OutBuffer report_;
  OutBuffer machine_;
  std::uint32_t report_ends_[kChunkLines];  // (a few MiB of output at most)
  std::uint32_t machine_ends_[kChunkLines];
  Tally tally_;
  ChunkOutput group_;
};

struct PieceOutcome {
  Tally tally;
  std::uint64_t output_bytes = 0;  // what the output takes, also past capacity
  bool fits = true;                // false: it did not fit in the caller's buffer
  bool too_many_lines = false;     // more than kMaxLines lines
};

// Prices the claim-record lines in lines[0 .. bytes - 1], whole lines cut
// at a line end whose first has the number first_line of the whole, with
// `pricer` (one claim after the other) and writes the machine lines of
// `format` to out[0 .. capacity - 1] (as much as fits): the lines the
// batch mode gives for them. The calling thread keeps its working storage
// for its next pieces. REQUIRES: first_line >= 1.
PieceOutcome PricePiece(const char* lines, std::size_t bytes, std::uint64_t first_line, MachineFormat format,
                        ClaimPricer& pricer, char* out, std::size_t capacity);

}  // namespace zk::batch

#endif  // ZK_BATCH_PIECE_H_
