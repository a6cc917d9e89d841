// The batch pipeline: read a chunk of lines, price and format its lines on
// one of several worker threads, hand the chunks to the consumer in input
// order. Lines are read on a thread of their own; the consumer runs on the
// caller's thread.
//
// Memory is bounded: a fixed pool of chunks (a few per worker) is
// allocated at the start and recycled, so a run of any length holds at
// most that many chunks. Each worker prices with its own pricer; a chunk's
// bytes depend only on its lines and their line numbers, so the output is
// the same for any number of threads.
#ifndef ZK_MANAGER_BATCH_PIPELINE_H_
#define ZK_MANAGER_BATCH_PIPELINE_H_

#include <cstddef>

#include "manager/batch/line_chunk.h"
#include "manager/batch/line_reader.h"
#include "manager/batch/machine_output.h"
#include "manager/batch/pricing_engine.h"
#include "manager/batch/report_layout.h"

namespace zk::batch {

inline constexpr int kMaxThreads = 64;
// Chunks in flight per worker, and for the reader and the consumer.
inline constexpr int kChunksPerWorker = 2;
inline constexpr int kSpareChunks = 2;

// An output file the workers write into themselves, each chunk's bytes at
// their place with pwrite(), so that copying into the file runs on every
// worker and not on one thread. A chunk's place is known as soon as the
// chunks before it are formatted: the workers hand the running offset on
// in input order. Only for files the run opened itself (an inherited
// descriptor may append, which would ignore the offsets).
struct PlacedOutput {
  int fd = -1;
  std::uint64_t offset = 0;  // in: where the first chunk goes; out: after the last
  int error = 0;             // out: errno of the first failed write, else 0
};

struct PipelineConfig {
  int threads = 1;                            // 1 to kMaxThreads workers
  const ReportLayout* report = nullptr;       // nullptr: no report lines
  const MachineFormatter* machine = nullptr;  // nullptr: no machine output
  // When set, the workers write the report / machine output there and the
  // consumer gets the chunk with those bytes already written.
  PlacedOutput* placed_report = nullptr;
  PlacedOutput* placed_machine = nullptr;
};

class ChunkConsumer {
 public:
  virtual ~ChunkConsumer() = default;
  // Takes the chunks in input order. Returns false to end the run: no
  // further chunk is passed.
  virtual bool Consume(const LineChunk& chunk) = 0;
};

// Reads every line from `reader` (until its end, a read error or a false
// from the consumer) and passes every chunk to `consumer`. Returns false
// when the consumer ended the run.
bool RunPipeline(LineReader& reader, PricingEngine& engine, const PipelineConfig& config,
                 ChunkConsumer& consumer);

// Prices and formats the lines of one chunk: what each worker does.
void ProcessChunk(LineChunk& chunk, ClaimPricer& pricer, const PipelineConfig& config);

}  // namespace zk::batch

#endif  // ZK_MANAGER_BATCH_PIPELINE_H_
