// The batch pipeline: the workers read, split, price and format the input
// piece by piece, and hand the output on in input order.
//
// Every worker does the whole of a piece itself, so every step runs on
// every core (no thread does a step for the others):
//
//   1. take the next piece number and read the piece into its own buffer
//      (a regular file: with pread() at the piece's offset, at the same time
//      as the other workers; a stream: one worker at a time, in order);
//   2. scan the piece: count its line ends and find how far its bytes
//      are all record bytes (line_splitter.h);
//   3. SPLIT TURN, in input order: take the piece's line numbers and the
//      start of its first line from the piece before, pass on its own
//      unfinished last line -- the same few copies whatever the piece's
//      size (line_splitter.h);
//   4. split, check, price and format the lines: the per-piece work
//      (piece.h), which the library's piece entry runs too;
//   5. OUTPUT, in input order, in two streams: the consumer (which keeps
//      the tally) and the report, then the machine output. The worker
//      leaves its output ready and waits until it is written. Each stream
//      has one writer at a time: a worker that finds a stream without one
//      becomes its writer and writes, with plain write()s, every group
//      that is ready in order, its own and other workers', until the next
//      one is not there yet. A writer so never waits for another thread
//      to be woken, many workers never write one file at once (they would
//      spend their time on the file's lock in the kernel), and the two
//      outputs are written at the same time.
//
// The split turn is a counter: piece k waits until it reads k and sets it
// to k+1. A worker holding piece k waits only for pieces before k, which
// other workers took earlier and finish without waiting for later pieces,
// so the turn always comes round; and the output of piece k is written
// once the pieces before it are, by whichever worker is the writer then.
//
// A piece of claim records holds about 4,200 lines; a piece of very short
// lines may hold many more than an output buffer takes (kChunkLines): its
// worker hands them on in groups, one after the other; each stream stays
// at the piece from its first group to its last, so that they stay
// together.
//
// Memory is bounded: each worker owns one piece buffer and one set of
// output buffers, allocated at the start; a run of any length holds no
// more. Each worker prices with its own pricer; a line's output depends
// only on its bytes and its line number, so the output is the same for any
// number of threads and any piece size.
#ifndef ZK_BATCH_PIPELINE_H_
#define ZK_BATCH_PIPELINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "batch/csv_claims.h"
#include "batch/input_source.h"
#include "batch/machine_output.h"
#include "batch/output_sink.h"
#include "batch/piece.h"
#include "batch/pricing_engine.h"
#include "batch/report_layout.h"

namespace zk::batch {

inline constexpr int kMaxThreads = 64;

struct PipelineConfig {
  int threads = 1;                            // 1 to kMaxThreads workers
  const ReportLayout* report = nullptr;       // nullptr: no report lines
  const MachineFormatter* machine = nullptr;  // nullptr: no machine output
  // Where the workers write the report / machine output (nullptr: the
  // lines are formatted and dropped). A failed write ends the run.
  OutputSink* report_sink = nullptr;
  OutputSink* machine_sink = nullptr;
  // false: the tally counts the claims without what they pay (its
  // payments stay 0), for a run that shows no payment.
  bool sum_paid = true;
  std::uint64_t max_lines = kMaxLines;  // smaller in tests
  std::uint64_t first_line = 1;         // the number of the first input line
  // When set, the lines are claims as CSV under these columns (the header
  // line was read before the run, so first_line is the line after it).
  const CsvClaimColumns* csv = nullptr;
};

class ChunkConsumer {
 public:
  virtual ~ChunkConsumer() = default;
  // Takes the outputs in input order, one call at a time, on the worker
  // threads, each before its report lines go to the sink. Returns false to
  // end the run: no further output is passed.
  virtual bool Consume(const ChunkOutput& output) = 0;
};

struct PipelineOutcome {
  bool consumed_all = true;     // false: the consumer ended the run
  int read_error = 0;           // errno of the read that ended the input (or kReadCutShort), else 0
  bool too_many_lines = false;  // the input had more than max_lines lines
  std::uint64_t lines = 0;      // lines read
};

// Reads every line from `source` (until its end, a read error, a failed
// write or a false from the consumer) and passes every output to
// `consumer`.
PipelineOutcome RunPipeline(InputSource& source, PricingEngine& engine, const PipelineConfig& config,
                            ChunkConsumer& consumer);

// The storage of one worker (its piece buffer and output buffers), for
// runs on the calling thread alone one after the other: a caller that
// keeps it allocates nothing for the next run.
struct WorkerBuffers;
struct WorkerBuffersDeleter {
  void operator()(WorkerBuffers* buffers) const;
};
using WorkerStorage = std::unique_ptr<WorkerBuffers, WorkerBuffersDeleter>;

// Storage for runs of pieces of piece_bytes with the outputs of `config`.
WorkerStorage NewWorkerStorage(std::size_t piece_bytes, const PipelineConfig& config);

// RunPipeline on the calling thread alone, pricing with `pricer`.
// REQUIRES: `storage` was made for source.piece_bytes() or more and a config with
// the same report, machine output and CSV input as `config`.
PipelineOutcome RunPipelineAlone(InputSource& source, ClaimPricer& pricer, WorkerBuffers& storage,
                                 const PipelineConfig& config, ChunkConsumer& consumer);

}  // namespace zk::batch

#endif  // ZK_BATCH_PIPELINE_H_
