#include "batch/pipeline.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/line_check.h"
#include "batch/line_splitter.h"

namespace zk::batch {

namespace {

// What one worker owns for the whole run.
struct WorkerBuffers {
  WorkerBuffers(std::size_t piece_bytes, const PipelineConfig& config)
      : piece(new char[piece_bytes + kPiecePadding]()) {  // zeroed: the padding is read
    if (config.report) report = OutBuffer(ReportLayout::MaxBytes(kChunkLines));
    if (config.machine) machine = OutBuffer(kChunkLines * config.machine->MaxLineBytes());
  }
  std::unique_ptr<char[]> piece;
  OutBuffer report;
  OutBuffer machine;
  // Where each line's output ends in the buffers (a few MiB at most), for
  // a write that fails part way.
  std::uint32_t report_ends[kChunkLines];
  std::uint32_t machine_ends[kChunkLines];
  Tally tally;
  ChunkOutput group;                // the lines formatted since the last hand-on
  bool holds_turn[2] = {false, false};  // the output turns of the current piece
};


class Pipeline {
 public:
  Pipeline(InputSource& source, const PipelineConfig& config, ChunkConsumer& consumer)
      : source_(source), config_(config), consumer_(consumer), state_(config.max_lines, config.first_line) {}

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
        TurnCv(kSplitTurn, seq).wait(lock, [&] { return turn_[kSplitTurn] == seq; });
        lines = state_.TakeLines(w.piece.get(), piece, scan);
        if (state_.ended()) ended_.store(true);
        turn_[kSplitTurn] += 1;
      }
      TurnCv(kSplitTurn, seq + 1).notify_all();
      // 4. and 5.
      w.group = ChunkOutput{lines.first_line, 0, piece.bytes, &w.report, &w.machine, &w.tally};
      if (!stopped_.load(std::memory_order_relaxed)) {
        std::uint64_t line_no = lines.first_line;
        ForEachLine(w.piece.get(), piece.bytes, lines, [&](char* slot, std::uint64_t length, bool clean) {
          Format(pricer, line_no++, slot, length, clean, w);
          if (w.group.lines == kChunkLines && line_no < lines.first_line + lines.count) HandOn(seq, w, false);
        });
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
  // clean: the scan found only record bytes in the line; its length is
  // then all there is to check.
  void Format(ClaimPricer& pricer, std::uint64_t line_no, char* slot, std::uint64_t length, bool clean,
              WorkerBuffers& w) {
    const LineVerdict verdict = clean ? CheckLength(length) : CheckLine(slot, length);
    if (verdict.fault == LineFault::kNone) {
      BillRecord& bill = AsBill(slot);
      PpsRecord pps;
      pricer.Price(bill, pps);
      w.tally.AddClaim(pps);
      if (config_.report) config_.report->AppendClaim(line_no, bill, pps, w.report);
      if (config_.machine) config_.machine->AppendClaim(line_no, bill, pps, w.machine);
    } else {
      w.tally.AddRejected(verdict.fault);
      if (config_.report) config_.report->AppendRejected(line_no, verdict, length, w.report);
      if (config_.machine) {
        const std::size_t stored = length < kSlotLen ? static_cast<std::size_t>(length) : kSlotLen;
        config_.machine->AppendRejected(line_no, slot, stored, length, verdict, w.machine);
      }
    }
    w.report_ends[w.group.lines] = static_cast<std::uint32_t>(w.report.size());
    w.machine_ends[w.group.lines] = static_cast<std::uint32_t>(w.machine.size());
    w.group.lines += 1;
  }

  // Hands the group of lines formatted on: in the piece's first output
  // turn, passes it to the consumer and writes the report lines; in the
  // second, the machine lines. The turns are kept from one group of the
  // piece to the next and passed on after its last group, each as soon as
  // its output is written.
  void HandOn(std::uint64_t seq, WorkerBuffers& w, bool last_of_piece) {
    Take(kFirstTurn, seq, w);
    // Holding the turn, this thread alone uses the consumer and the report.
    if (!stopped_.load(std::memory_order_relaxed)) {
      if (!consumer_.Consume(w.group)) {
        consumed_all_ = false;
        Stop();
      } else {
        Write(config_.report_sink, w.report, w.report_ends, w.group);
      }
    }
    if (last_of_piece) Pass(kFirstTurn, seq, w);
    if (config_.machine_sink) {
      Take(kMachineTurn, seq, w);
      if (!stopped_.load(std::memory_order_relaxed)) Write(config_.machine_sink, w.machine, w.machine_ends, w.group);
      if (last_of_piece) Pass(kMachineTurn, seq, w);
    }
    w.report.Clear();
    w.machine.Clear();
    w.tally = Tally{};
    w.group.first_line += w.group.lines;
    w.group.lines = 0;
    w.group.input_bytes = 0;
  }

  void Take(int turn, std::uint64_t seq, WorkerBuffers& w) {
    if (w.holds_turn[turn]) return;
    std::unique_lock lock(mu_);
    TurnCv(turn, seq).wait(lock, [&] { return turn_[turn] == seq; });
    w.holds_turn[turn] = true;
  }
  void Pass(int turn, std::uint64_t seq, WorkerBuffers& w) {
    {
      std::lock_guard lock(mu_);
      turn_[turn] += 1;
    }
    w.holds_turn[turn] = false;
    TurnCv(turn, seq + 1).notify_all();
  }

  void Write(OutputSink* sink, const OutBuffer& bytes, const std::uint32_t* ends, const ChunkOutput& group) {
    if (sink == nullptr) return;
    if (!sink->WriteLines(bytes.view(), ends, group.first_line, group.lines)) Stop();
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

  // Piece k waits for a turn on TurnCv(turn, k), so passing a turn on
  // wakes the worker holding the next piece and not every worker. The
  // pieces held at a time are fewer than kTurnSlots consecutive numbers.
  static constexpr int kSplitTurn = 2;
  static constexpr int kFirstTurn = 0;    // the consumer and the report
  static constexpr int kMachineTurn = 1;  // the machine output
  static constexpr std::size_t kTurnSlots = 2 * kMaxThreads;
  std::condition_variable& TurnCv(int turn, std::uint64_t seq) { return turn_cv_[turn][seq % kTurnSlots]; }

  std::mutex mu_;
  std::condition_variable turn_cv_[3][kTurnSlots];
  std::uint64_t turn_[3] = {0, 0, 0};  // under mu_: the piece whose turn it is (output, machine, split)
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
