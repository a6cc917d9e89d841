#include "batch/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "batch/csv_claims.h"
#include "batch/field_text.h"
#include "batch/input_source.h"
#include "batch/machine_output.h"
#include "batch/output_file.h"
#include "batch/output_sink.h"
#include "batch/pipeline.h"
#include "batch/progress.h"
#include "batch/report_layout.h"
#include "base/write_all.h"
#include "base/command_line.h"

namespace zk::batch {

namespace {

// A message on `fd`, with the control characters of the names and values
// it quotes escaped.
void Say(int fd, const std::string& text) {
  const std::string line = "ZKMGR100: " + cli::Escaped(text) + "\n";
  (void)WriteAll(fd, line.data(), line.size());
}

std::string Quoted(const std::string& path) { return path == "-" ? "standard input" : "'" + path + "'"; }

// Keeps the tally and the progress bar; the pipeline writes the outputs.
class Writer : public ChunkConsumer {
 public:
  explicit Writer(Progress& progress) : progress_(progress) {}

  bool Consume(const ChunkOutput& chunk) override {
    tally_.Add(*chunk.tally);
    bytes_ += chunk.input_bytes;
    progress_.Update(tally_.LineCount(), bytes_);
    return true;
  }
  const Tally& tally() const { return tally_; }

 private:
  Progress& progress_;
  Tally tally_;
  std::uint64_t bytes_ = 0;
};

// Refuses, before anything is created or written, outputs that would
// overwrite the input or mix with each other: a named output that is the
// input (opening it would have truncated it before a line was read),
// standard output that is the input (`>> claims.txt`) or the other output
// (`--report both.txt ... > both.txt`), and two names of one file.
std::optional<std::string> CheckOutputs(const OutputFile* report, const OutputFile* machine,
                                        const struct stat* input) {
  const std::string same = "the report and the --output records cannot go to the same file";
  for (const OutputFile* out : {report, machine}) {
    if (out == nullptr || input == nullptr || !out->IsFile(*input)) continue;
    return out->is_stdout() ? "standard output is the input file; it would be overwritten"
                            : out->name() + " is the input file; it would be overwritten";
  }
  if (report && machine && report->IsSameAs(*machine))
    return report->is_stdout() || machine->is_stdout() ? "standard output is the other output: " + same : same;
  return std::nullopt;
}

}  // namespace

std::string SummaryLine(const BatchOutcome& o) {
  const Tally& t = o.tally;
  char paid[kMaxCentsText];
  const std::size_t paid_len = CentsText(t.PaidCents(), paid);
  const double rate = o.seconds > 0 ? static_cast<double>(t.LineCount()) / o.seconds / 1e6 : 0;
  return fmt::format(
      "batch: {} lines: {} claims priced ({} paid, {} not paid), {} lines rejected; total paid {}; {:.2f} s, "
      "{:.2f} M lines/s",
      t.LineCount(), t.ClaimCount(), t.PaidCount(), t.ClaimCount() - t.PaidCount(), t.RejectedCount(),
      std::string_view(paid, paid_len), o.seconds, rate);
}

BatchOutcome RunPlannedBatch(const BatchOptions& plan, PricingEngine& engine, int diag_fd) {
  BatchOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  auto fail = [&](std::string why) {
    outcome.exit_status = kExitFailed;
    outcome.error = std::move(why);
    Say(diag_fd, outcome.error);
    return outcome;
  };

  int input_fd = STDIN_FILENO;
  if (plan.input != "-") {
    input_fd = ::open(plan.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (input_fd < 0) return fail("cannot open " + Quoted(plan.input) + ": " + std::strerror(errno));
  }
  struct InputCloser {
    int fd;
    ~InputCloser() {
      if (fd != STDIN_FILENO) ::close(fd);
    }
  } closer{input_fd};
  struct stat input_stat;
  const bool have_stat = ::fstat(input_fd, &input_stat) == 0;
  if (have_stat && S_ISDIR(input_stat.st_mode)) return fail(Quoted(plan.input) + " is a directory");
  const bool regular = have_stat && S_ISREG(input_stat.st_mode);
  if (regular) (void)::posix_fadvise(input_fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // Claims as CSV: the header line is read and judged before any output
  // is opened or any claim priced.
  std::optional<CsvClaimColumns> csv;
  if (plan.input_format == InputFormat::kCsv) {
    std::string header;
    if (auto why = ReadCsvHeaderLine(input_fd, header)) return fail(Quoted(plan.input) + ": " + *why);
    csv.emplace();
    if (auto why = csv->Parse(header)) return fail(Quoted(plan.input) + ": " + *why);
  }

  // Nothing is created before every output is known to be writable apart.
  CatchOutputSignals();
  OutputFile report, machine;
  if (!plan.report.empty())
    if (auto why = report.Resolve(plan.report)) return fail(*why);
  if (plan.machine)
    if (auto why = machine.Resolve(plan.machine_file)) return fail(*why);
  if (auto why = CheckOutputs(plan.report.empty() ? nullptr : &report, plan.machine ? &machine : nullptr,
                              regular ? &input_stat : nullptr))
    return fail(*why);
  if (!plan.report.empty())
    if (auto why = report.Open()) return fail(*why);
  if (plan.machine)
    if (auto why = machine.Open()) return fail(*why);
  OutputSink report_sink(report.fd()), machine_sink(machine.fd());
  if (report.replaces()) report_sink.WriteBehind();
  if (machine.replaces()) machine_sink.WriteBehind();

  std::optional<ReportLayout> layout;
  if (!plan.report.empty()) layout.emplace(plan.run_date, plan.input, engine.DataSetLabel(), plan.input_format);
  std::optional<MachineFormatter> formatter;
  if (plan.machine) formatter.emplace(*plan.machine);
  if (plan.machine == MachineFormat::kCsv && plan.header && !machine_sink.Write(CsvHeader()))
    return fail("cannot write " + machine.name() + ": " + std::strerror(machine_sink.error()));

  PipelineConfig config;
  config.threads = plan.threads;
  config.first_line = plan.first_line;
  if (csv) {
    config.csv = &*csv;
    config.first_line += 1;  // the header line was the first
  }
  config.report = layout ? &*layout : nullptr;
  config.machine = formatter ? &*formatter : nullptr;
  config.report_sink = layout ? &report_sink : nullptr;
  config.sum_paid = layout || !plan.quiet;  // the report's totals, the summary line
  config.machine_sink = formatter ? &machine_sink : nullptr;
  Progress progress(diag_fd, !plan.quiet && ::isatty(diag_fd) == 1,
                    regular ? static_cast<std::uint64_t>(input_stat.st_size) : 0);
  Writer writer(progress);
  const std::unique_ptr<InputSource> source =
      OpenInputSource(input_fd, plan.piece_bytes > 0 ? plan.piece_bytes : kPieceBytes);
  const PipelineOutcome run = RunPipeline(*source, engine, config, writer);
  progress.Finish();
  outcome.tally = writer.tally();

  // A write error names the last line whose output is all in the file.
  auto write_error = [&](const OutputFile& out, const OutputSink& sink) {
    const std::string after = sink.last_line() > 0 ? " after line " + std::to_string(sink.last_line()) : "";
    return fail("cannot write " + out.name() + after + ": " + std::strerror(sink.error()));
  };
  if (report_sink.error()) return write_error(report, report_sink);
  if (machine_sink.error()) return write_error(machine, machine_sink);
  if (run.read_error)
    return fail("cannot read " + Quoted(plan.input) + " after line " + std::to_string(run.lines) + ": " +
                std::strerror(run.read_error));
  if (run.too_many_lines)
    return fail(Quoted(plan.input) + " has more than " + std::to_string(kMaxLines) + " lines");
  if (layout && !report_sink.Write(layout->Totals(outcome.tally))) return write_error(report, report_sink);
  // The run is complete: both files on the disk first, then both names.
  for (OutputFile* out : {&report, &machine})
    if (auto why = out->Sync()) return fail(*why);
  for (OutputFile* out : {&report, &machine})
    if (auto why = out->Rename()) return fail(*why);

  outcome.report_bytes = report_sink.bytes();
  outcome.machine_bytes = machine_sink.bytes();
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.exit_status =
      outcome.tally.RejectedCount() > 0 && !plan.accept_rejects ? kExitRejected : kExitAllRead;
  if (!plan.quiet) Say(diag_fd, SummaryLine(outcome));
  return outcome;
}

int RunBatch(const BatchOptions& options, PricingEngine& engine, int diag_fd) {
  BatchOptions plan = options;
  if (auto why = ResolveBatch(plan)) {
    Say(diag_fd, *why);
    return kExitFailed;
  }
  return RunPlannedBatch(plan, engine, diag_fd).exit_status;
}

}  // namespace zk::batch
