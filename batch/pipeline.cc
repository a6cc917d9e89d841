#include "batch/pipeline.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/check.h"
#include "batch/line_splitter.h"

namespace zk::batch {

namespace {

PieceFormat FormatOf(const PipelineConfig& config) {
  return PieceFormat{config.report, config.machine, config.csv, config.sum_paid};
}

}  // namespace

// What one worker owns for the whole run.
struct WorkerBuffers {
  WorkerBuffers(std::size_t piece_bytes, const PipelineConfig& config)
      : piece(new char[piece_bytes + kPiecePadding]()),  // zeroed: the padding is read
        work(FormatOf(config)) {}
  std::unique_ptr<char[]> piece;
  PieceWork work;
  // While its group waits to be written (under the pipeline's mutex):
  std::uint64_t seq = 0;            // its piece
  bool last_of_piece = false;
  bool written[2] = {false, false};  // by each output stream
  int pending = 0;                   // streams that have not written it
  std::condition_variable all_written;
};

void WorkerBuffersDeleter::operator()(WorkerBuffers* buffers) const { delete buffers; }

WorkerStorage NewWorkerStorage(std::size_t piece_bytes, const PipelineConfig& config) {
  return WorkerStorage(new WorkerBuffers(piece_bytes, config));
}

namespace {

class Pipeline {
 public:
  Pipeline(InputSource& source, const PipelineConfig& config, ChunkConsumer& consumer)
      : source_(source),
        config_(config),
        consumer_(consumer),
        in_line_(config.machine != nullptr && config.machine->prices_in_line()),
        state_(config.max_lines, config.first_line, config.csv ? kMaxCsvLine : kSlotLen) {}

  void Work(ClaimPricer& pricer, WorkerBuffers& worker) {
    for (;;) {
      // 1. The next piece.
      std::uint64_t seq;
      Piece piece;
      if (source_.positional()) {
        if (ended_.load(std::memory_order_relaxed)) return;
        seq = next_seq_.fetch_add(1);
        piece = source_.Read(seq, worker.piece.get());
      } else {
        std::lock_guard lock(read_mu_);
        // After the end, or when the run was ended: a stream is not read on.
        if (stream_done_ || ended_.load(std::memory_order_relaxed)) return;
        seq = next_seq_.fetch_add(1);
        piece = source_.Read(seq, worker.piece.get());
        stream_done_ = piece.last;
      }
      // A lent piece is only read: its claims are priced in their output
      // lines (records output, no CSV input).
      ZK_CHECK(piece.lent == nullptr || (in_line_ && config_.csv == nullptr));
      char* const data = piece.lent ? const_cast<char*>(piece.lent) : worker.piece.get();
      // 2. and 3.
      const PieceScan scan = ScanPiece(data, piece.bytes);
      PieceLines lines;
      {
        std::unique_lock lock(mu_);
        TurnCv(seq).wait(lock, [&] { return split_turn_ == seq; });
        lines = state_.TakeLines(data, piece, scan);
        if (state_.ended()) ended_.store(true);
        split_turn_ += 1;
      }
      TurnCv(seq + 1).notify_all();
      // 4. and 5. A run that was ended formats no more lines, but still
      // hands each piece it took on, in turn.
      PieceLines none;
      none.first_line = lines.first_line;
      PieceHandOn hand_on(*this, seq, worker);
      worker.work.PriceLines(data, piece.bytes, stopped_.load(std::memory_order_relaxed) ? none : lines, pricer,
                             hand_on);
    }
  }

  PipelineOutcome Outcome() const {
    PipelineOutcome outcome;
    outcome.consumed_all = consumed_all_;
    outcome.read_error = state_.error();
    outcome.too_many_lines = state_.too_many_lines();
    outcome.lines = state_.lines();
    return outcome;
  }
  std::uint64_t bytes_taken() const { return state_.bytes(); }

 private:
  // Passes the groups of a piece on to HandOn.
  class PieceHandOn : public GroupReceiver {
   public:
    PieceHandOn(Pipeline& pipeline, std::uint64_t seq, WorkerBuffers& worker)
        : pipeline_(pipeline), seq_(seq), worker_(worker) {}
    void TakeGroup(const PieceWork& work, bool last_of_piece) override {
      (void)work;
      pipeline_.HandOn(seq_, worker_, last_of_piece);
    }

   private:
    Pipeline& pipeline_;
    std::uint64_t seq_;
    WorkerBuffers& worker_;
  };

  // Hands the group of lines formatted on and waits until it is written.
  // The output goes out in two streams, each in input order: the consumer
  // and the report lines, and the machine lines. Each stream is written by
  // one worker at a time, the writer of the moment, which writes every
  // group that is ready in order -- its own and those other workers left --
  // until the next one is not there yet. So a writer never waits for
  // another thread to be woken, and the two streams go out at the same
  // time. A worker that finds a stream without a writer becomes its
  // writer; the groups of one piece come one after the other, and the
  // stream stays at the piece until its last group.
  void HandOn(std::uint64_t seq, WorkerBuffers& worker, bool last_of_piece) {
    const int streams = config_.machine_sink ? 2 : 1;
    std::unique_lock lock(mu_);
    worker.seq = seq;
    worker.last_of_piece = last_of_piece;
    worker.written[0] = worker.written[1] = false;
    worker.pending = streams;
    // The ring's slot of the piece is free: no other piece in flight has it.
    ZK_CHECK(ready_[seq % kTurnSlots] == nullptr);
    ready_[seq % kTurnSlots] = &worker;
    for (int stream = 0; stream < streams; ++stream)
      if (!writing_[stream]) Drain(stream, lock);
    worker.all_written.wait(lock, [&] { return worker.pending == 0; });
  }

  // As the stream's writer: writes the groups ready in order. Called and
  // returns with `lock` held; writes without it.
  void Drain(int stream, std::unique_lock<std::mutex>& lock) {
    writing_[stream] = true;
    for (;;) {
      WorkerBuffers* waiting = ready_[next_[stream] % kTurnSlots];
      if (waiting == nullptr || waiting->seq != next_[stream] || waiting->written[stream]) break;
      lock.unlock();
      if (!stopped_.load(std::memory_order_relaxed)) {
        const PieceWork& work = waiting->work;
        if (stream == 0) {
          if (!consumer_.Consume(work.group())) {
            consumed_all_ = false;
            Stop();
          } else {
            Write(config_.report_sink, *work.group().report, work.report_ends(), work.group());
          }
        } else {
          Write(config_.machine_sink, *work.group().machine, work.machine_ends(), work.group());
        }
      }
      lock.lock();
      waiting->written[stream] = true;
      if (waiting->last_of_piece) next_[stream] += 1;
      if (--waiting->pending == 0) {
        ready_[waiting->seq % kTurnSlots] = nullptr;
        waiting->all_written.notify_one();
      }
    }
    writing_[stream] = false;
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
  const bool in_line_;  // claims are priced in their machine output line

  std::atomic<std::uint64_t> next_seq_{0};  // the next piece to take
  std::atomic<bool> ended_{false};          // the input has ended: take no more pieces
  std::atomic<bool> stopped_{false};        // the run was ended: pass no more output
  std::mutex read_mu_;                      // a stream is read one piece at a time
  bool stream_done_ = false;                // under read_mu_

  // Piece k waits for its split turn on TurnCv(k), so passing the turn on
  // wakes the worker holding the next piece and not every worker. The
  // pieces held at a time are fewer than kTurnSlots consecutive numbers: a
  // worker holds one piece and takes a new one only once its last group is
  // written, and the streams write the pieces in order, so those from the
  // oldest unwritten one on are all held, by at most kMaxThreads workers.
  // HandOn checks it, where a second piece would take a slot in use.
  static constexpr std::size_t kTurnSlots = 2 * kMaxThreads;
  static_assert(kTurnSlots > kMaxThreads, "every piece held has a slot of its own");
  std::condition_variable& TurnCv(std::uint64_t seq) { return turn_cv_[seq % kTurnSlots]; }

  std::mutex mu_;
  std::condition_variable turn_cv_[kTurnSlots];
  std::uint64_t split_turn_ = 0;                // under mu_: the piece whose split turn it is
  WorkerBuffers* ready_[kTurnSlots] = {};       // under mu_: the group of piece k waiting to be written
  std::uint64_t next_[2] = {0, 0};              // under mu_: the piece each stream writes next
  bool writing_[2] = {false, false};            // under mu_: the stream has a writer
  SplitState state_;               // under the split turn
  bool consumed_all_ = true;  // by the writer of stream 0
};

}  // namespace

PipelineOutcome RunPipelineAlone(InputSource& source, ClaimPricer& pricer, WorkerBuffers& storage,
                                 const PipelineConfig& config, ChunkConsumer& consumer) {
  Pipeline pipeline(source, config, consumer);
  pipeline.Work(pricer, storage);
  source.Finish(pipeline.bytes_taken());
  return pipeline.Outcome();
}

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
  for (int index = 1; index < threads; ++index)
    workers.emplace_back([&, index] {
      pipeline.Work(*pricers[static_cast<std::size_t>(index)], *buffers[static_cast<std::size_t>(index)]);
    });
  pipeline.Work(*pricers[0], *buffers[0]);  // the caller's thread is a worker too
  for (std::thread& thread : workers) thread.join();
  source.Finish(pipeline.bytes_taken());
  return pipeline.Outcome();
}

}  // namespace zk::batch
