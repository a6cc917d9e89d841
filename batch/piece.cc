#include "batch/piece.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "base/check.h"
#include "batch/input_source.h"
#include "batch/line_check.h"

namespace zk::batch {

static_assert(kChunkLines * 64 >= kPieceBytes, "a piece of lines of 64 bytes is handed on at once");

PieceWork::PieceWork(const PieceFormat& format)
    : format_(format),
      in_line_(format.machine != nullptr && format.machine->prices_in_line()),
      joined_(format.csv ? new char[kMaxCsvLine] : nullptr) {
  if (format.report) report_ = OutBuffer(ReportLayout::MaxBytes(kChunkLines));
  if (format.machine) machine_ = OutBuffer(kChunkLines * format.machine->MaxLineBytes());
}

// A line of `length` characters, the first of them at text (ForEachLine).
// clean: the scan found only record bytes in the line; its length is then
// all there is to check.
void PieceWork::Format(ClaimPricer& pricer, std::uint64_t line_no, char* text, std::uint64_t length,
                       bool clean) {
  if (clean && length == ZK_BILL_RECORD_SIZE) return Price(pricer, line_no, AsBill(text));
  const LineVerdict verdict = clean ? CheckLength(length) : CheckLine(text, length);
  if (verdict.fault == LineFault::kNone) {
    Price(pricer, line_no, AsBill(text));
  } else {
    const std::size_t stored = length < kSlotLen ? static_cast<std::size_t>(length) : kSlotLen;
    Reject(line_no, text, stored, length, verdict);
  }
}

// A CSV line of `length` characters, the first `stored` of them at text.
void PieceWork::FormatCsv(ClaimPricer& pricer, std::uint64_t line_no, const char* text, std::size_t stored,
                          std::uint64_t length) {
  if (IsEmptyCsvRow(text, length)) {  // counted, and no output line
    tally_.skipped += 1;
    if (format_.report) format_.report->AppendSkipped(line_no, report_);
    return LineDone();
  }
  BillRecord bill;
  const LineVerdict verdict = ClaimFromCsvLine(*format_.csv, text, length, bill);
  if (verdict.fault == LineFault::kNone) {
    Price(pricer, line_no, bill);
  } else {
    Reject(line_no, text, stored, length, verdict);
  }
}

// Records out: the claim is priced in its output line, which is then
// complete; else where it is (the line's text, or the claim made of CSV
// cells), and formatted after. (Inlined: it runs for every claim.)
void PieceWork::Price(ClaimPricer& pricer, std::uint64_t line_no, BillRecord& claim) {
  if (in_line_) {
    const MachineFormatter::ClaimLine line = format_.machine->StartClaim(claim, machine_);
    Priced(pricer, line_no, line.bill, line.pps);
  } else {
    PpsRecord pps;
    Priced(pricer, line_no, claim, pps);
    if (format_.machine) format_.machine->AppendClaim(line_no, claim, pps, machine_);
  }
  LineDone();
}

void PieceWork::Priced(ClaimPricer& pricer, std::uint64_t line_no, BillRecord& bill, PpsRecord& pps) {
  pricer.Price(bill, pps);
  if (format_.sum_paid) {
    tally_.AddClaim(pps);
  } else {
    (void)tally_.CountClaim(pps);
  }
  if (format_.report) format_.report->AppendClaim(line_no, bill, pps, report_);
}

void PieceWork::Reject(std::uint64_t line_no, const char* text, std::size_t stored, std::uint64_t length,
                       const LineVerdict& verdict) {
  tally_.AddRejected(verdict.fault);
  if (format_.report) format_.report->AppendRejected(line_no, verdict, length, report_);
  if (format_.machine) format_.machine->AppendRejected(line_no, text, stored, length, verdict, machine_);
  LineDone();
}

void PieceWork::LineDone() {
  report_ends_[group_.lines] = static_cast<std::uint32_t>(report_.size());
  machine_ends_[group_.lines] = static_cast<std::uint32_t>(machine_.size());
  group_.lines += 1;
}

// Flattened: the steps of every line make one loop, which keeps the line
// number and the buffers in registers.
[[gnu::flatten]] void PieceWork::PriceLines(char* data, std::size_t bytes, const PieceLines& lines,
                                            ClaimPricer& pricer, GroupReceiver& receiver) {
  group_ = ChunkOutput{lines.first_line, 0, bytes, &report_, &machine_, &tally_};
  std::uint64_t line_no = lines.first_line;
  const std::uint64_t end = lines.first_line + lines.count;
  auto hand_on_when_full = [&] {
    if (group_.lines == kChunkLines && line_no < end) {
      receiver.TakeGroup(*this, false);
      NextGroup();
    }
  };
  if (format_.csv) {
    ForEachWholeLine(data, bytes, lines, joined_.get(),
                     [&](const char* text, std::size_t stored, std::uint64_t length) {
                       FormatCsv(pricer, line_no++, text, stored, length);
                       hand_on_when_full();
                     });
  } else {
    ForEachLine(data, bytes, lines, [&](char* text, std::uint64_t length, bool clean) {
      Format(pricer, line_no++, text, length, clean);
      hand_on_when_full();
    });
  }
  receiver.TakeGroup(*this, true);
  NextGroup();
}

void PieceWork::NextGroup() {
  report_.Clear();
  machine_.Clear();
  tally_ = Tally{};
  group_.first_line += group_.lines;
  group_.lines = 0;
  group_.input_bytes = 0;
}

namespace {

// Hands the machine lines to the caller's buffer, in input order: while
// the room left there takes a whole group of lines, the work formats the
// next group there (its buffer is a window on the caller's), else in its
// own buffer, copied in after; once they no longer fit, it keeps counting
// what they take.
class CopyOut : public GroupReceiver {
 public:
  CopyOut(char* out, std::size_t capacity, PieceWork& work) : out_(out), capacity_(capacity), work_(work) {
    NextWindow();
  }
  ~CopyOut() override { work_.machine().CloseWindow(); }  // the caller's buffer is not the work's to keep
  CopyOut(const CopyOut&) = delete;
  CopyOut& operator=(const CopyOut&) = delete;

  void TakeGroup(const PieceWork& work, bool last_of_piece) override {
    (void)last_of_piece;
    const ChunkOutput& chunk = work.group();
    outcome_.tally.Add(*chunk.tally);
    const std::string_view bytes = chunk.machine->view();
    if (bytes.data() == out_ + outcome_.output_bytes) {
      // Formatted where it belongs.
    } else if (outcome_.fits && bytes.size() <= capacity_ - outcome_.output_bytes) {
      if (!bytes.empty()) std::memcpy(out_ + outcome_.output_bytes, bytes.data(), bytes.size());
    } else {
      outcome_.fits = false;
    }
    outcome_.output_bytes += bytes.size();
    NextWindow();
  }
  PieceOutcome& outcome() { return outcome_; }

 private:
  void NextWindow() {
    OutBuffer& lines = work_.machine();
    if (outcome_.fits && capacity_ - outcome_.output_bytes >= lines.capacity()) {
      lines.Window(out_ + outcome_.output_bytes);
    } else {
      lines.CloseWindow();
    }
  }

  char* out_;
  std::size_t capacity_;
  PieceWork& work_;
  PieceOutcome outcome_;
};

// The pieces a caller's lines are read in: of kPieceBytes, or a little
// shorter when that would leave fewer than kPiecePadding bytes after the
// last full one (a caller's piece of 512 KiB and one line), so that only
// the last, short piece needs a copy. The output is the same for any piece
// size.
std::size_t LendingPieceBytes(std::size_t bytes) {
  const std::size_t tail = bytes % kPieceBytes;
  return bytes > kPieceBytes && tail > 0 && tail < kPiecePadding ? kPieceBytes - kPiecePadding : kPieceBytes;
}

// A thread's storage for the pieces of one output format.
struct PieceStorage {
  explicit PieceStorage(const PieceFormat& format)
      : piece(new char[kPieceBytes + kPiecePadding]()),  // zeroed: the padding is read
        work(format) {}
  std::unique_ptr<char[]> piece;
  PieceWork work;
};

}  // namespace

PieceOutcome PricePiece(const char* lines, std::size_t bytes, std::uint64_t first_line, MachineFormat format,
                        ClaimPricer& pricer, char* out, std::size_t capacity) {
  ZK_CHECK(first_line >= 1);
  static const MachineFormatter kFormatters[] = {MachineFormatter(MachineFormat::kRecords),
                                                 MachineFormatter(MachineFormat::kCsv)};
  const int kind = format == MachineFormat::kCsv ? 1 : 0;
  const MachineFormatter& formatter = kFormatters[kind];
  // Made on the thread's first piece and kept for its next ones (a few
  // MiB a thread, until it ends).
  thread_local std::unique_ptr<PieceStorage> storage[2];
  if (!storage[kind]) storage[kind] = std::make_unique<PieceStorage>(PieceFormat{nullptr, &formatter});
  PieceStorage& own = *storage[kind];
  CopyOut copy(out, capacity, own.work);
  // Records: each claim is copied into its output line and priced there,
  // so the caller's lines are read where they lie, all but a piece too
  // close to the end for the padding the scan reads past it; CSV output
  // prices a claim where it stands, so in a copy of the piece.
  MemorySource source(lines, bytes, LendingPieceBytes(bytes), formatter.prices_in_line());
  SplitState split(kMaxLines, first_line);
  for (std::uint64_t seq = 0; !split.ended(); ++seq) {
    const Piece piece = source.Read(seq, own.piece.get());
    char* const data = piece.lent ? const_cast<char*>(piece.lent) : own.piece.get();
    const PieceLines piece_lines = split.TakeLines(data, piece, ScanPiece(data, piece.bytes));
    own.work.PriceLines(data, piece.bytes, piece_lines, pricer, copy);
  }
  copy.outcome().too_many_lines = split.too_many_lines();
  return copy.outcome();
}

}  // namespace zk::batch
