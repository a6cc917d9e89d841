#include "batch/pipeline.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/line_check.h"
#include "batch/line_splitter.h"
#include "batch/write_all.h"

namespace zk::batch {

namespace {

// What one worker owns for the whole run.
struct WorkerBuffers {
  WorkerBuffers(std::size_t piece_bytes, const PipelineConfig& config)
      : piece(new char[piece_bytes + kPiecePadding]()),  // zeroed: the padding is read
        joined(config.csv ? new char[kMaxCsvLine] : nullptr) {
    if (config.report) report = OutBuffer(ReportLayout::MaxBytes(kChunkLines));
    if (config.machine) machine = OutBuffer(kChunkLines * config.machine->MaxLineBytes());
  }
  std::unique_ptr<char[]> piece;
  std::unique_ptr<char[]> joined;  // CSV: a line begun in an earlier piece
  OutBuffer report;
  OutBuffer machine;
  Tally tally;
  ChunkOutput group;        // the lines formatted since the last hand-on
  bool holds_turn = false;  // the output turn of the current piece
};

class Pipeline {
 public:
  Pipeline(InputSource& source, const PipelineConfig& config, ChunkConsumer& consumer)
      : source_(source),
        config_(config),
        consumer_(consumer),
        state_(config.max_lines, config.csv ? kMaxCsvLine : kSlotLen, config.csv ? 2 : 1) {}

  void Work(ClaimPricer& pricer, WorkerBuffers& w) {
    for (;;) {
      // 1. The next piece.
      std::uint64_t seq;
      Piece piece;
      if (source_.positional()) {
        if (ended_.load(std::memory_order_relaxed)) return;
        seq = next_seq_.fetch_add(1);
        piece = source_.Read(seq, w.piece.get());
      } else {
        std::lock_guard lock(read_mu_);
        // After the end, or when the run was ended: a stream is not read on.
        if (stream_done_ || ended_.load(std::memory_order_relaxed)) return;
        seq = next_seq_.fetch_add(1);
        piece = source_.Read(seq, w.piece.get());
        stream_done_ = piece.last;
      }
      // 2. and 3.
      const PieceScan scan = ScanPiece(w.piece.get(), piece.bytes);
      PieceLines lines;
      {
        std::unique_lock lock(mu_);
        TurnCv(seq).wait(lock, [&] { return split_turn_ == seq; });
        lines = state_.TakeLines(w.piece.get(), piece, scan);
        if (state_.ended()) ended_.store(true);
        split_turn_ += 1;
      }
      TurnCv(seq + 1).notify_all();
      // 4. and 5.
      w.group = ChunkOutput{lines.first_line, 0, piece.bytes, &w.report, &w.machine, &w.tally};
      if (!stopped_.load(std::memory_order_relaxed)) {
        std::uint64_t line_no = lines.first_line;
        auto hand_on_when_full = [&] {
          if (w.group.lines == kChunkLines && line_no < lines.first_line + lines.count) HandOn(seq, w, false);
        };
        if (config_.csv) {
          ForEachWholeLine(w.piece.get(), piece.bytes, lines, w.joined.get(),
                           [&](const char* text, std::size_t stored, std::uint64_t length) {
                             FormatCsv(pricer, line_no++, text, stored, length, w);
                             hand_on_when_full();
                           });
        } else {
          ForEachLine(w.piece.get(), piece.bytes, lines, [&](char* slot, std::uint64_t length) {
            Format(pricer, line_no++, slot, length, w);
            hand_on_when_full();
          });
        }
      }
      HandOn(seq, w, true);
    }
  }

  PipelineOutcome Outcome() const {
    PipelineOutcome o;
    o.consumed_all = consumed_all_;
    o.read_error = state_.error();
    o.too_many_lines = state_.too_many_lines();
    o.lines = state_.lines();
    return o;
  }
  std::uint64_t bytes_taken() const { return state_.bytes(); }

 private:
  void Format(ClaimPricer& pricer, std::uint64_t line_no, char* slot, std::uint64_t length, WorkerBuffers& w) {
    const LineVerdict verdict = CheckLine(slot, length);
    if (verdict.fault == LineFault::kNone) {
      Price(pricer, line_no, AsBill(slot), w);
    } else {
      const std::size_t stored = length < kSlotLen ? static_cast<std::size_t>(length) : kSlotLen;
      Reject(line_no, slot, stored, length, verdict, w);
    }
  }

  // A CSV line of `length` characters, the first `stored` of them at text.
  void FormatCsv(ClaimPricer& pricer, std::uint64_t line_no, const char* text, std::size_t stored,
                 std::uint64_t length, WorkerBuffers& w) {
    BillRecord bill;
    const LineVerdict verdict = ClaimFromCsvLine(*config_.csv, text, length, bill);
    if (verdict.fault == LineFault::kNone) {
      Price(pricer, line_no, bill, w);
    } else {
      Reject(line_no, text, stored, length, verdict, w);
    }
  }

  void Price(ClaimPricer& pricer, std::uint64_t line_no, BillRecord& bill, WorkerBuffers& w) {
    PpsRecord pps;
    pricer.Price(bill, pps);
    w.tally.AddClaim(pps);
    if (config_.report) config_.report->AppendClaim(line_no, bill, pps, w.report);
    if (config_.machine) config_.machine->AppendClaim(line_no, bill, pps, w.machine);
    w.group.lines += 1;
  }

  void Reject(std::uint64_t line_no, const char* text, std::size_t stored, std::uint64_t length,
              const LineVerdict& verdict, WorkerBuffers& w) {
    w.tally.AddRejected(verdict.fault);
    if (config_.report) config_.report->AppendRejected(line_no, verdict, length, w.report);
    if (config_.machine) config_.machine->AppendRejected(line_no, text, stored, length, verdict, w.machine);
    w.group.lines += 1;
  }

  // Hands the group of lines formatted on: waits for the piece's output
  // turn (kept from one group of the piece to the next), places the bytes
  // and passes them to the consumer; after the last group of the piece,
  // passes the turn on. The placed bytes are written last, out of turn.
  void HandOn(std::uint64_t seq, WorkerBuffers& w, bool last_of_piece) {
    if (!w.holds_turn) {
      std::unique_lock lock(mu_);
      TurnCv(seq).wait(lock, [&] { return output_turn_ == seq; });
      w.holds_turn = true;
    }
    // Holding the turn, this thread alone uses the consumer and the offsets.
    const bool live = !stopped_.load(std::memory_order_relaxed);
    std::uint64_t report_at = 0, machine_at = 0;
    if (live) {
      if (PlacedOutput* out = config_.placed_report) {
        report_at = out->offset;
        out->offset += w.report.size();
      }
      if (PlacedOutput* out = config_.placed_machine) {
        machine_at = out->offset;
        out->offset += w.machine.size();
      }
      if (!consumer_.Consume(w.group)) {
        consumed_all_ = false;
        Stop();
      }
    }
    if (last_of_piece) {
      {
        std::lock_guard lock(mu_);
        output_turn_ += 1;
      }
      w.holds_turn = false;
      TurnCv(seq + 1).notify_all();
    }
    if (live) {
      Place(config_.placed_report, w.report, report_at);
      Place(config_.placed_machine, w.machine, machine_at);
    }
    w.report.Clear();
    w.machine.Clear();
    w.tally = Tally{};
    w.group.first_line += w.group.lines;
    w.group.lines = 0;
    w.group.input_bytes = 0;
  }

  void Place(PlacedOutput* out, const OutBuffer& bytes, std::uint64_t at) {
    if (out == nullptr) return;
    if (const int e = WriteAllAt(out->fd, bytes.data(), bytes.size(), at)) {
      {
        std::lock_guard lock(mu_);
        if (out->error == 0) out->error = e;
      }
      Stop();
    }
  }

  // No more output is passed on, and no further piece is read.
  void Stop() {
    stopped_.store(true);
    ended_.store(true);
    source_.Cancel();  // a worker may wait for a stream's next bytes
  }

  InputSource& source_;
  const PipelineConfig& config_;
  ChunkConsumer& consumer_;

  std::atomic<std::uint64_t> next_seq_{0};  // the next piece to take
  std::atomic<bool> ended_{false};          // the input has ended: take no more pieces
  std::atomic<bool> stopped_{false};        // the run was ended: pass no more output
  std::mutex read_mu_;                      // a stream is read one piece at a time
  bool stream_done_ = false;                // under read_mu_

  // Piece k waits for its turns on TurnCv(k), so passing a turn on wakes
  // the worker holding the next piece and not every worker. The pieces
  // held at a time are fewer than kTurnSlots consecutive numbers.
  static constexpr std::size_t kTurnSlots = 2 * kMaxThreads;
  std::condition_variable& TurnCv(std::uint64_t seq) { return turn_cv_[seq % kTurnSlots]; }

  std::mutex mu_;
  std::condition_variable turn_cv_[kTurnSlots];
  std::uint64_t split_turn_ = 0;   // under mu_: the piece whose split turn it is
  std::uint64_t output_turn_ = 0;  // under mu_: the piece whose output turn it is
  SplitState state_;               // under the split turn
  bool consumed_all_ = true;       // under the output turn
};

}  // namespace

PipelineOutcome RunPipeline(InputSource& source, PricingEngine& engine, const PipelineConfig& config,
                            ChunkConsumer& consumer) {
  const int threads = config.threads < 1 ? 1 : config.threads > kMaxThreads ? kMaxThreads : config.threads;
  std::vector<std::unique_ptr<ClaimPricer>> pricers;
  std::vector<std::unique_ptr<WorkerBuffers>> buffers;
  for (int i = 0; i < threads; ++i) {
    pricers.push_back(engine.NewPricer());
    buffers.push_back(std::make_unique<WorkerBuffers>(source.piece_bytes(), config));
  }
  Pipeline pipeline(source, config, consumer);
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t)
    workers.emplace_back([&, t] {
      pipeline.Work(*pricers[static_cast<std::size_t>(t)], *buffers[static_cast<std::size_t>(t)]);
    });
  pipeline.Work(*pricers[0], *buffers[0]);  // the caller's thread is a worker too
  for (std::thread& w : workers) w.join();
  source.Finish(pipeline.bytes_taken());
  return pipeline.Outcome();
}

}  // namespace zk::batch
