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
#include "base/status.h"

namespace zk::batch {

namespace {

// A message of `program` on `fd`, with the control characters of the names
// and values it quotes escaped.
void Say(int fd, const std::string& program, const std::string& text) {
  const std::string line = program + ": " + cli::Escaped(text) + "\n";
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
Status CheckOutputs(const OutputFile* report, const OutputFile* machine, const struct stat* input) {
  const std::string same = "the report and the --output records cannot go to the same file";
  for (const OutputFile* out : {report, machine}) {
    if (out == nullptr || input == nullptr || !out->IsFile(*input)) continue;
    return Status::Error(out->is_stdout() ? "standard output is the input file; it would be overwritten"
                                          : out->name() + " is the input file; it would be overwritten");
  }
  if (report && machine && report->IsSameAs(*machine))
    return Status::Error(report->is_stdout() || machine->is_stdout() ? "standard output is the other output: " + same
                                                                     : same);
  return Status::Ok();
}

// The input of a run, open for reading; closed with the object.
struct Input {
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    if (fd != STDIN_FILENO) ::close(fd);
  }
  int fd = STDIN_FILENO;
  struct stat st {};
  bool regular = false;  // a regular file: st holds its size
};

Status OpenInput(const std::string& path, Input& input) {
  if (path != "-") {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::Error("cannot open " + Quoted(path) + ": " + std::strerror(errno));
    input.fd = fd;
  }
  const bool have_stat = ::fstat(input.fd, &input.st) == 0;
  if (have_stat && S_ISDIR(input.st.st_mode)) return Status::Error(Quoted(path) + " is a directory");
  input.regular = have_stat && S_ISREG(input.st.st_mode);
  if (input.regular) (void)::posix_fadvise(input.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Status::Ok();
}

// Claims as CSV: the header line is read and judged before any output is
// opened or any claim priced. A line before it that starts with "# " (the
// data-set line of CSV output with --header) is passed over; `header_lines`
// counts both.
Status ReadCsvColumns(const std::string& path, int fd, CsvClaimColumns& columns, std::uint64_t& header_lines) {
  std::string header;
  Status status = ReadCsvHeaderLine(fd, header);
  header_lines = 1;
  if (status.ok() && header.starts_with("# ")) {
    status = ReadCsvHeaderLine(fd, header);
    header_lines = 2;
  }
  if (status.ok()) status = columns.Parse(header);
  return status.ok() ? status : Status::Error(Quoted(path) + ": " + status.reason());
}

// The outputs the plan asks for: nothing is created before every output is
// known to be writable apart.
Status OpenOutputs(const BatchOptions& plan, const Input& input, OutputFile& report, OutputFile& machine) {
  CatchOutputSignals();
  const bool want_report = !plan.report.empty();
  const bool want_machine = plan.machine.has_value();
  if (want_report)
    if (Status s = report.Resolve(plan.report); !s.ok()) return s;
  if (want_machine)
    if (Status s = machine.Resolve(plan.machine_file); !s.ok()) return s;
  if (Status s = CheckOutputs(want_report ? &report : nullptr, want_machine ? &machine : nullptr,
                              input.regular ? &input.st : nullptr);
      !s.ok())
    return s;
  if (want_report)
    if (Status s = report.Open(); !s.ok()) return s;
  if (want_machine)
    if (Status s = machine.Open(); !s.ok()) return s;
  return Status::Ok();
}

// What a run writes into and through, for the pipeline.
PipelineConfig ConfigOf(const BatchOptions& plan, const CsvClaimColumns* csv, std::uint64_t header_lines,
                        const ReportLayout* layout, const MachineFormatter* formatter, OutputSink& report_sink,
                        OutputSink& machine_sink) {
  PipelineConfig config;
  config.threads = plan.threads;
  config.first_line = plan.first_line;
  if (csv) {
    config.csv = csv;
    config.first_line += header_lines;  // the header line (after a data-set line) came first
  }
  config.report = layout;
  config.machine = formatter;
  config.report_sink = layout ? &report_sink : nullptr;
  config.sum_paid = layout || !plan.quiet;  // the report's totals, the summary line
  config.machine_sink = formatter ? &machine_sink : nullptr;
  return config;
}

// A write error names the last line whose output is all in the file.
Status WriteError(const OutputFile& out, const OutputSink& sink) {
  const std::string after = sink.last_line() > 0 ? " after line " + std::to_string(sink.last_line()) : "";
  return Status::Error("cannot write " + out.name() + after + ": " + std::strerror(sink.error()));
}

// After the pipeline: how the run ended, then the report's totals, and
// once the run is complete both files on the disk first, then both names.
Status FinishRun(const BatchOptions& plan, const PipelineOutcome& run, const Tally& tally, const ReportLayout* layout,
                 OutputFile& report, OutputSink& report_sink, OutputFile& machine, const OutputSink& machine_sink) {
  if (report_sink.error()) return WriteError(report, report_sink);
  if (machine_sink.error()) return WriteError(machine, machine_sink);
  if (run.read_error)
    return Status::Error("cannot read " + Quoted(plan.input) + " after line " + std::to_string(run.lines) + ": " +
                         ReadErrorText(run.read_error));
  if (run.too_many_lines)
    return Status::Error(Quoted(plan.input) + " has more than " + std::to_string(kMaxLines) + " lines");
  if (layout && !report_sink.Write(layout->Totals(tally))) return WriteError(report, report_sink);
  for (OutputFile* out : {&report, &machine})
    if (Status s = out->Sync(); !s.ok()) return s;
  for (OutputFile* out : {&report, &machine})
    if (Status s = out->Rename(); !s.ok()) return s;
  return Status::Ok();
}

}  // namespace

std::string SummaryLine(const BatchOutcome& o, const std::string& data_set_title) {
  const Tally& t = o.tally;
  char paid[kMaxCentsText];
  const std::size_t paid_len = CentsText(t.PaidCents(), paid);
  const double rate = o.seconds > 0 ? static_cast<double>(t.LineCount()) / o.seconds / 1e6 : 0;
  // Only CSV input skips rows: their count stands after the total paid
  // when it did, so that the line reads as before up to there.
  const std::string skipped = t.skipped > 0 ? fmt::format("{} empty rows skipped; ", t.skipped) : "";
  return fmt::format(
      "batch: {} lines: {} claims priced ({} paid, {} not paid), {} lines rejected; total paid {}; {}{:.2f} s, "
      "{:.2f} M lines/s{}",
      t.LineCount(), t.ClaimCount(), t.PaidCount(), t.ClaimCount() - t.PaidCount(), t.RejectedCount(),
      std::string_view(paid, paid_len), skipped, o.seconds, rate,
      data_set_title.empty() ? "" : "; data set " + data_set_title);
}

BatchOutcome RunPlannedBatch(const BatchOptions& plan, PricingEngine& engine, int diag_fd) {
  BatchOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  auto fail = [&](Status why) {
    outcome.exit_status = kExitFailed;
    outcome.status = std::move(why);
    Say(diag_fd, plan.program, outcome.status.reason());
    return outcome;
  };
  Input input;
  if (Status s = OpenInput(plan.input, input); !s.ok()) return fail(std::move(s));
  std::optional<CsvClaimColumns> csv;
  std::uint64_t header_lines = 0;
  if (plan.input_format == InputFormat::kCsv)
    if (Status s = ReadCsvColumns(plan.input, input.fd, csv.emplace(), header_lines); !s.ok())
      return fail(std::move(s));
  OutputFile report, machine;
  if (Status s = OpenOutputs(plan, input, report, machine); !s.ok()) return fail(std::move(s));
  OutputSink report_sink(report.fd()), machine_sink(machine.fd());
  if (report.replaces()) report_sink.WriteBehind();
  if (machine.replaces()) machine_sink.WriteBehind();

  std::optional<ReportLayout> layout;
  if (!plan.report.empty())
    layout.emplace(plan.run_date, plan.input, engine.DataSetLabel(), plan.input_format, engine.DataSetTitle(),
                   1 + header_lines);
  std::optional<MachineFormatter> formatter;
  if (plan.machine) formatter.emplace(*plan.machine);
  if (plan.machine == MachineFormat::kCsv && plan.header &&
      !machine_sink.Write(CsvDataSetComment(engine.DataSetLabel(), engine.DataSetTitle()) + CsvHeader()))
    return fail(Status::Error("cannot write " + machine.name() + ": " + std::strerror(machine_sink.error())));

  const PipelineConfig config = ConfigOf(plan, csv ? &*csv : nullptr, header_lines, layout ? &*layout : nullptr,
                                         formatter ? &*formatter : nullptr, report_sink, machine_sink);
  Progress progress(diag_fd, !plan.quiet && ::isatty(diag_fd) == 1,
                    input.regular ? static_cast<std::uint64_t>(input.st.st_size) : 0);
  Writer writer(progress);
  const std::unique_ptr<InputSource> source =
      OpenInputSource(input.fd, plan.piece_bytes > 0 ? plan.piece_bytes : kPieceBytes);
  const PipelineOutcome run = RunPipeline(*source, engine, config, writer);
  progress.Finish();
  outcome.tally = writer.tally();
  if (Status s = FinishRun(plan, run, outcome.tally, layout ? &*layout : nullptr, report, report_sink, machine,
                           machine_sink);
      !s.ok())
    return fail(std::move(s));

  outcome.report_bytes = report_sink.bytes();
  outcome.machine_bytes = machine_sink.bytes();
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.exit_status =
      outcome.tally.RejectedCount() > 0 && !plan.accept_rejects ? kExitRejected : kExitAllRead;
  if (!plan.quiet) Say(diag_fd, plan.program, SummaryLine(outcome, engine.DataSetTitle()));
  return outcome;
}

int RunBatch(const BatchOptions& options, PricingEngine& engine, int diag_fd) {
  BatchOptions plan = options;
  if (Status s = ResolveBatch(plan); !s.ok()) {
    Say(diag_fd, options.program, s.reason());
    return kExitFailed;
  }
  return RunPlannedBatch(plan, engine, diag_fd).exit_status;
}

}  // namespace zk::batch
