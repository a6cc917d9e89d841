/*
 * Prices a stream of lines on several threads while keeping the output in input order. One thread
 * fills free chunks from the reader, workers price and format them, and the calling thread
 * consumes them by sequence number and returns them to the pool. Handover holds the queues and
 * counters for all of these under one mutex. When outputs are placed, workers agree on offsets in
 * input order and then write at the same time. A stop ends the reading, but chunks already read
 * still travel the whole way round.
 */
#include "manager/batch/pipeline.h"

#include "manager/batch/write_all.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zk::batch {

namespace {

int ChunkCount(const PipelineConfig& config) {
  return config.threads * kChunksPerWorker + kSpareChunks;
}

// make_unique would zero the chunk first, and its text alone is 4096 * 128 bytes, half a megabyte.
// Each output in use gets room for a full chunk of lines up front.
std::unique_ptr<LineChunk> NewChunk(const PipelineConfig& config) {
  // Default-initialised: the line and result arrays are written before
  // they are read, and pages a short run never uses are never touched.
  std::unique_ptr<LineChunk> chunk(new LineChunk);
  if (config.report) chunk->report = OutBuffer(ReportLayout::MaxBytes(kChunkLines));
  if (config.machine) chunk->machine = OutBuffer(kChunkLines * config.machine->MaxLineBytes());
  return chunk;
}

// The hand-over points of the pipeline, under one lock: chunks change
// hands a few thousand times a second, so the lock is never contended.
class Handover {
 public:
  // One place per chunk in the pool is enough: chunks are freed in sequence order, so those in
  // flight never span more than the pool and no two share a place.
  explicit Handover(std::size_t pool) : done_(pool, nullptr) {}

  // Reader side.
  LineChunk* TakeFree() {
    std::unique_lock lock(mu_);
    free_cv_.wait(lock, [&] { return !free_.empty() || stop_; });
    // Tested before the free list, so a stop ends the reading even when chunks are free.
    if (stop_) return nullptr;
    LineChunk* c = free_.back();
    free_.pop_back();
    return c;
  }
  void PutWork(LineChunk* c) {
    {
      std::lock_guard lock(mu_);
      work_.push_back(c);
    }
    work_cv_.notify_one();
  }
  void EndOfInput(std::uint64_t chunks) {
    {
      std::lock_guard lock(mu_);
      input_ended_ = true;
      total_chunks_ = chunks;
    }
    // Idle workers must learn that no work will come, and the consumer that the chunk it waits for
    // may not exist.
    work_cv_.notify_all();
    done_cv_.notify_all();
  }

  // Worker side: nullptr when no more work will come.
  LineChunk* TakeWork() {
    std::unique_lock lock(mu_);
    work_cv_.wait(lock, [&] { return !work_.empty() || input_ended_; });
    // Work still queued at the end of input is handed out first; only an empty queue ends a
    // worker.
    if (work_.empty()) return nullptr;
    LineChunk* c = work_.front();
    // First in, first out matters: a worker waiting in Place() then waits only for chunks that
    // other workers already hold. Another order could leave all of them waiting for a chunk still
    // in the queue.
    work_.pop_front();
    return c;
  }
  void PutDone(LineChunk* c) {
    {
      std::lock_guard lock(mu_);
      done_[c->seq % done_.size()] = c;
    }
    done_cv_.notify_all();
  }
  bool stopping() {
    std::lock_guard lock(mu_);
    return stop_;
  }

  // Worker side: waits for the chunks before c to be placed, then places
  // c after them. Returns c's offsets in the two outputs.
  std::pair<std::uint64_t, std::uint64_t> Place(const LineChunk& c, const PipelineConfig& config) {
    std::unique_lock lock(mu_);
    placed_cv_.wait(lock, [&] { return placed_ == c.seq; });
    std::pair<std::uint64_t, std::uint64_t> at{0, 0};
    if (config.placed_report) {
      at.first = config.placed_report->offset;
      // Only the offset is moved under the lock; the write comes later, outside it. Starting from
      // 0, reports of 100, 80 and 120 bytes go to 0, 100 and 180, and the next one to 300.
      config.placed_report->offset += c.report.size();
    }
    if (config.placed_machine) {
      at.second = config.placed_machine->offset;
      config.placed_machine->offset += c.machine.size();
    }
    placed_ += 1;
    lock.unlock();
    // Just one waiter has the next number, and waking a single thread could pick another.
    placed_cv_.notify_all();
    return at;
  }
  // A placed write failed: keeps the first error and ends the run.
  void WriteFailed(PlacedOutput& out, int error) {
    {
      std::lock_guard lock(mu_);
      if (out.error == 0) out.error = error;
      stop_ = true;
    }
    free_cv_.notify_all();
  }

  // Consumer side: chunk `seq`, or nullptr after the last one.
  LineChunk* TakeDone(std::uint64_t seq) {
    std::unique_lock lock(mu_);
    LineChunk*& slot = done_[seq % done_.size()];
    // The end of input alone is not enough, as chunk seq may still be with a worker; its number
    // must also lie past the last chunk.
    done_cv_.wait(lock, [&] { return slot != nullptr || (input_ended_ && seq >= total_chunks_); });
    LineChunk* c = slot;
    slot = nullptr;
    return c;
  }
  void PutFree(LineChunk* c) {
    {
      std::lock_guard lock(mu_);
      free_.push_back(c);
    }
    free_cv_.notify_one();
  }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    free_cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable free_cv_, work_cv_, done_cv_, placed_cv_;
  std::vector<LineChunk*> free_;
  std::deque<LineChunk*> work_;
  std::vector<LineChunk*> done_;  // chunk seq at seq % pool size
  bool input_ended_ = false;
  bool stop_ = false;
  std::uint64_t total_chunks_ = 0;
  std::uint64_t placed_ = 0;  // chunks placed in the outputs
};

}  // namespace

void ProcessChunk(LineChunk& chunk, ClaimPricer& pricer, const PipelineConfig& config) {
  // Chunks are reused, so what the previous lines left is dropped first.
  chunk.report.Clear();
  chunk.machine.Clear();
  chunk.tally = Tally{};
  for (std::size_t i = 0; i < chunk.count; ++i) {
    const std::uint64_t line_no = chunk.first_line + i;
    const LineVerdict verdict = CheckLine(chunk.text[i], chunk.length[i]);
    if (verdict.fault == LineFault::kNone) {
      BillRecord& bill = chunk.bill(i);
      PpsRecord& pps = chunk.pps[i];
      // Pricing writes into the chunk's own text and result, so the tally and both outputs must
      // come after it.
      pricer.Price(bill, pps);
      chunk.tally.AddClaim(pps);
      if (config.report) config.report->AppendClaim(line_no, bill, pps, chunk.report);
      if (config.machine) config.machine->AppendClaim(line_no, bill, pps, chunk.machine);
    } else {
      chunk.tally.AddRejected(verdict.fault);
      if (config.report) config.report->AppendRejected(line_no, verdict, chunk.length[i], chunk.report);
      if (config.machine)
        config.machine->AppendRejected(line_no, chunk.text[i], chunk.stored(i), chunk.length[i],
                                       verdict, chunk.machine);
    }
  }
}

// Returns false only when the consumer refused a chunk. A failed placed write is left in that
// output's error instead.
bool RunPipeline(LineReader& reader, PricingEngine& engine, const PipelineConfig& config,
                 ChunkConsumer& consumer) {
  const int threads = config.threads < 1 ? 1 : config.threads > kMaxThreads ? kMaxThreads : config.threads;
  const auto pool_size = static_cast<std::size_t>(ChunkCount(config));
  std::vector<std::unique_ptr<LineChunk>> pool;
  std::vector<std::unique_ptr<ClaimPricer>> pricers;
  Handover handover(pool_size);
  for (std::size_t i = 0; i < pool_size; ++i) {
    pool.push_back(NewChunk(config));
    handover.PutFree(pool.back().get());
  }
  for (int i = 0; i < threads; ++i) pricers.push_back(engine.NewPricer());

  std::thread read_thread([&] {
    std::uint64_t seq = 0;
    while (LineChunk* c = handover.TakeFree()) {
      if (reader.Fill(*c) == 0) {
        handover.PutFree(c);
        break;
      }
      // Numbered only once it holds lines, so the sequence has no gaps; Place() and TakeDone()
      // would wait for ever on a missing number.
      c->seq = seq++;
      handover.PutWork(c);
    }
    handover.EndOfInput(seq);
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      while (LineChunk* c = handover.TakeWork()) {
        // Read once per chunk, so that a chunk emptied here is also not written below.
        const bool stopping = handover.stopping();
        if (stopping) {
          // A stopped run still passes the chunk on, empty: it takes no room in the outputs, but
          // later chunks wait for its turn in Place() and the consumer for its number.
          c->report.Clear();
          c->machine.Clear();
          c->tally = Tally{};
        } else {
          ProcessChunk(*c, *pricers[static_cast<std::size_t>(t)], config);
        }
        if (config.placed_report || config.placed_machine) {
          const auto [report_at, machine_at] = handover.Place(*c, config);
          if (!stopping) {
            if (PlacedOutput* out = config.placed_report)
              if (const int e = WriteAllAt(out->fd, c->report.data(), c->report.size(), report_at))
                handover.WriteFailed(*out, e);
            if (PlacedOutput* out = config.placed_machine)
              if (const int e = WriteAllAt(out->fd, c->machine.data(), c->machine.size(), machine_at))
                handover.WriteFailed(*out, e);
          }
        }
        handover.PutDone(c);
      }
    });
  }

  bool consumed_all = true;
  for (std::uint64_t seq = 0;; ++seq) {
    LineChunk* c = handover.TakeDone(seq);
    if (c == nullptr) break;
    // After a refusal the remaining chunks are still taken and freed, but no longer shown to the
    // consumer.
    if (consumed_all && !consumer.Consume(*c)) {
      consumed_all = false;
      handover.Stop();
    }
    handover.PutFree(c);
  }
  // The threads use locals of this function by reference, so they must end before it returns.
  read_thread.join();
  for (std::thread& w : workers) w.join();
  return consumed_all;
}

}  // namespace zk::batch
