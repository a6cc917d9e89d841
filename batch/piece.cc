#include "batch/piece.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "base/check.h"
#include "batch/input_source.h"
#include "batch/pipeline.h"

namespace zk::batch {

namespace {

// Hands the machine lines to the caller's buffer, in input order: while
// the room left there takes a whole group of lines, the worker formats the
// next group there (its buffer is a window on the caller's), else in its
// own buffer, copied in after; once they no longer fit, it keeps counting
// what they take.
class CopyOut : public ChunkConsumer {
 public:
  CopyOut(char* out, std::size_t capacity, OutBuffer& lines) : out_(out), capacity_(capacity), lines_(lines) {
    NextWindow();
  }
  ~CopyOut() override { lines_.CloseWindow(); }  // the caller's buffer is not the worker's to keep
  CopyOut(const CopyOut&) = delete;
  CopyOut& operator=(const CopyOut&) = delete;

  bool Consume(const ChunkOutput& chunk) override {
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
    return true;
  }
  PieceOutcome& outcome() { return outcome_; }

 private:
  void NextWindow() {
    if (outcome_.fits && capacity_ - outcome_.output_bytes >= lines_.capacity()) {
      lines_.Window(out_ + outcome_.output_bytes);
    } else {
      lines_.CloseWindow();
    }
  }

  char* out_;
  std::size_t capacity_;
  OutBuffer& lines_;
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

}  // namespace

PieceOutcome PricePiece(const char* lines, std::size_t bytes, std::uint64_t first_line, MachineFormat format,
                        ClaimPricer& pricer, char* out, std::size_t capacity) {
  ZK_CHECK(first_line >= 1);
  static const MachineFormatter kFormatters[] = {MachineFormatter(MachineFormat::kRecords),
                                                 MachineFormatter(MachineFormat::kCsv)};
  const int kind = format == MachineFormat::kCsv ? 1 : 0;
  PipelineConfig config;
  config.threads = 1;  // the caller's thread alone
  config.machine = &kFormatters[kind];
  config.first_line = first_line;
  // The buffers of each output, made on the thread's first piece and kept
  // for its next ones (a few MiB a thread, until it ends).
  thread_local WorkerStorage storage[2];
  if (!storage[kind]) storage[kind] = NewWorkerStorage(kPieceBytes, config);
  CopyOut copy(out, capacity, MachineBuffer(*storage[kind]));
  // Records: each claim is copied into its output line and priced there,
  // so the caller's lines are read where they lie, all but a piece too
  // close to the end for the padding the scan reads past it; CSV output
  // prices a claim where it stands, so in a copy of the piece.
  MemorySource source(lines, bytes, LendingPieceBytes(bytes), config.machine->prices_in_line());
  const PipelineOutcome run = RunPipelineAlone(source, pricer, *storage[kind], config, copy);
  copy.outcome().too_many_lines = run.too_many_lines;
  return copy.outcome();
}

}  // namespace zk::batch
