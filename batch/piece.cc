#include "batch/piece.h"

#include <cstring>
#include <memory>

#include "base/check.h"
#include "batch/input_source.h"
#include "batch/pipeline.h"

namespace zk::batch {

namespace {

// Lends the caller's pricer to the single worker of the run.
class LentPricer : public ClaimPricer {
 public:
  explicit LentPricer(ClaimPricer& pricer) : pricer_(pricer) {}
  void Price(BillRecord& bill, PpsRecord& pps) override { pricer_.Price(bill, pps); }

 private:
  ClaimPricer& pricer_;
};

class LendingEngine : public PricingEngine {
 public:
  explicit LendingEngine(ClaimPricer& pricer) : pricer_(pricer) {}
  std::unique_ptr<ClaimPricer> NewPricer() override { return std::make_unique<LentPricer>(pricer_); }
  std::string_view DataSetLabel() const override { return {}; }  // no report

 private:
  ClaimPricer& pricer_;
};

// Copies the machine lines into the caller's buffer as they come, in
// input order, and keeps counting what they take once it is full.
class CopyOut : public ChunkConsumer {
 public:
  CopyOut(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

  bool Consume(const ChunkOutput& chunk) override {
    outcome_.tally.Add(*chunk.tally);
    const std::string_view bytes = chunk.machine->view();
    if (outcome_.fits && bytes.size() <= capacity_ - outcome_.output_bytes) {
      if (!bytes.empty()) std::memcpy(out_ + outcome_.output_bytes, bytes.data(), bytes.size());
    } else {
      outcome_.fits = false;
    }
    outcome_.output_bytes += bytes.size();
    return true;
  }
  PieceOutcome& outcome() { return outcome_; }

 private:
  char* out_;
  std::size_t capacity_;
  PieceOutcome outcome_;
};

}  // namespace

PieceOutcome PricePiece(const char* lines, std::size_t bytes, std::uint64_t first_line, MachineFormat format,
                        ClaimPricer& pricer, char* out, std::size_t capacity) {
  ZK_CHECK(first_line >= 1);
  const MachineFormatter formatter(format);
  PipelineConfig config;
  config.threads = 1;  // the caller's thread alone
  config.machine = &formatter;
  config.first_line = first_line;
  LendingEngine engine(pricer);
  CopyOut copy(out, capacity);
  const std::unique_ptr<InputSource> source =
      OpenMemorySource(lines, bytes, bytes > 0 && bytes < kPieceBytes ? bytes : kPieceBytes);
  const PipelineOutcome run = RunPipeline(*source, engine, config, copy);
  copy.outcome().too_many_lines = run.too_many_lines;
  return copy.outcome();
}

}  // namespace zk::batch
