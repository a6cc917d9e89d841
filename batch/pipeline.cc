#include "batch/pipeline.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/check.h"
#include "batch/line_check.h"
#include "batch/line_splitter.h"

namespace zk::batch {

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
  // Where each line's output ends in the buffers (a few MiB at most), for
  // a write that fails part way.
  std::uint32_t report_ends[kChunkLines];
  std::uint32_t machine_ends[kChunkLines];
  Tally tally;
  ChunkOutput group;  // the lines formatted since the last hand-on
  // While the group waits to be written (under the pipeline's mutex):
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

OutBuffer& MachineBuffer(WorkerBuffers& storage) { return storage.machine; }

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
      // 4. and 5.
      worker.group = ChunkOutput{lines.first_line, 0, piece.bytes, &worker.report, &worker.machine, &worker.tally};
      if (!stopped_.load(std::memory_order_relaxed)) {
        std::uint64_t line_no = lines.first_line;
        auto hand_on_when_full = [&] {
          if (worker.group.lines == kChunkLines && line_no < lines.first_line + lines.count)
            HandOn(seq, worker, false);
        };
        if (config_.csv) {
          ForEachWholeLine(data, piece.bytes, lines, worker.joined.get(),
                           [&](const char* text, std::size_t stored, std::uint64_t length) {
                             FormatCsv(pricer, line_no++, text, stored, length, worker);
                             hand_on_when_full();
                           });
        } else {
          ForEachLine(data, piece.bytes, lines, [&](char* text, std::uint64_t length, bool clean) {
            Format(pricer, line_no++, text, length, clean, worker);
            hand_on_when_full();
          });
        }
      }
      HandOn(seq, worker, true);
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
  // A line of `length` characters, the first of them at text (ForEachLine).
  // clean: the scan found only record bytes in the line; its length is
  // then all there is to check.
  void Format(ClaimPricer& pricer, std::uint64_t line_no, char* text, std::uint64_t length, bool clean,
              WorkerBuffers& worker) {
    if (clean && length == ZK_BILL_RECORD_SIZE) return Price(pricer, line_no, AsBill(text), worker);
    const LineVerdict verdict = clean ? CheckLength(length) : CheckLine(text, length);
    if (verdict.fault == LineFault::kNone) {
      Price(pricer, line_no, AsBill(text), worker);
    } else {
      const std::size_t stored = length < kSlotLen ? static_cast<std::size_t>(length) : kSlotLen;
      Reject(line_no, text, stored, length, verdict, worker);
    }
  }

  // A CSV line of `length` characters, the first `stored` of them at text.
  void FormatCsv(ClaimPricer& pricer, std::uint64_t line_no, const char* text, std::size_t stored,
                 std::uint64_t length, WorkerBuffers& worker) {
    if (IsEmptyCsvRow(text, length)) {  // counted, and no output line
      worker.tally.skipped += 1;
      if (config_.report) config_.report->AppendSkipped(line_no, worker.report);
      return LineDone(worker);
    }
    BillRecord bill;
    const LineVerdict verdict = ClaimFromCsvLine(*config_.csv, text, length, bill);
    if (verdict.fault == LineFault::kNone) {
      Price(pricer, line_no, bill, worker);
    } else {
      Reject(line_no, text, stored, length, verdict, worker);
    }
  }

  // Records out: the claim is priced in its output line, which is then
  // complete; else where it is (the line's text, or the claim made of CSV
  // cells), and formatted after. (Inlined: it runs for every claim.)
  [[gnu::always_inline]] void Price(ClaimPricer& pricer, std::uint64_t line_no, BillRecord& claim,
                                    WorkerBuffers& worker) {
    if (in_line_) {
      const MachineFormatter::ClaimLine line = config_.machine->StartClaim(claim, worker.machine);
      Priced(pricer, line_no, line.bill, line.pps, worker);
    } else {
      PpsRecord pps;
      Priced(pricer, line_no, claim, pps, worker);
      if (config_.machine) config_.machine->AppendClaim(line_no, claim, pps, worker.machine);
    }
    LineDone(worker);
  }

  void Priced(ClaimPricer& pricer, std::uint64_t line_no, BillRecord& bill, PpsRecord& pps, WorkerBuffers& worker) {
    pricer.Price(bill, pps);
    if (config_.sum_paid) {
      worker.tally.AddClaim(pps);
    } else {
      (void)worker.tally.CountClaim(pps);
    }
    if (config_.report) config_.report->AppendClaim(line_no, bill, pps, worker.report);
  }

  void Reject(std::uint64_t line_no, const char* text, std::size_t stored, std::uint64_t length,
              const LineVerdict& verdict, WorkerBuffers& worker) {
    worker.tally.AddRejected(verdict.fault);
    if (config_.report) config_.report->AppendRejected(line_no, verdict, length, worker.report);
    if (config_.machine) config_.machine->AppendRejected(line_no, text, stored, length, verdict, worker.machine);
    LineDone(worker);
  }

  void LineDone(WorkerBuffers& worker) {
    worker.report_ends[worker.group.lines] = static_cast<std::uint32_t>(worker.report.size());
    worker.machine_ends[worker.group.lines] = static_cast<std::uint32_t>(worker.machine.size());
    worker.group.lines += 1;
  }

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
    lock.unlock();
    worker.report.Clear();
    worker.machine.Clear();
    worker.tally = Tally{};
    worker.group.first_line += worker.group.lines;
    worker.group.lines = 0;
    worker.group.input_bytes = 0;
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
        if (stream == 0) {
          if (!consumer_.Consume(waiting->group)) {
            consumed_all_ = false;
            Stop();
          } else {
            Write(config_.report_sink, waiting->report, waiting->report_ends, waiting->group);
          }
        } else {
          Write(config_.machine_sink, waiting->machine, waiting->machine_ends, waiting->group);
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
