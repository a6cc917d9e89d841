#include "batch/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "batch/csv_claims.h"
#include "batch/field_text.h"
#include "batch/input_source.h"
#include "batch/machine_output.h"
#include "batch/pipeline.h"
#include "batch/progress.h"
#include "batch/report_layout.h"
#include "batch/write_all.h"

namespace zk::batch {

namespace {

void Say(int fd, const std::string& text) {
  const std::string line = "ZKMGR100: " + text + "\n";
  (void)WriteAll(fd, line.data(), line.size());
}

std::string Quoted(const std::string& path) { return path == "-" ? "standard input" : "'" + path + "'"; }

// An output: standard output or a file this run opened. A regular file of
// our own is written at known offsets, by the workers while the lines go
// (PlacedOutput) and here before and after them; anything else (a pipe, a
// device, standard output) in order, by the consumer.
struct Output {
  std::string name;
  int fd = -1;
  bool owned = false;
  bool positional = false;
  std::uint64_t bytes = 0;
  int error = 0;  // errno of the first failed write
  PlacedOutput placed;

  bool Write(std::string_view data) {
    if (error != 0) return false;
    error = positional ? WriteAllAt(fd, data.data(), data.size(), bytes) : WriteAll(fd, data.data(), data.size());
    bytes += data.size();
    return error == 0;
  }
  // Hands the output to the workers, or takes it back after the lines.
  PlacedOutput* Place() {
    if (!positional) return nullptr;
    placed = {fd, bytes, 0};
    return &placed;
  }
  void Unplace() {
    if (!positional) return;
    bytes = placed.offset;
    if (error == 0) error = placed.error;
  }
  // Closes a file, keeping a close error (a write the system deferred).
  void Close() {
    if (owned && fd >= 0 && ::close(fd) != 0 && error == 0) error = errno;
    fd = -1;
  }
  ~Output() {
    if (owned && fd >= 0) ::close(fd);
  }
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an output for writing. Refuses a regular file that is the input,
// which opening it would truncate before a line was read, or that is
// another output, which would interleave the two.
std::optional<std::string> OpenOutput(const std::string& path, const struct stat* input, const Output* other,
                                      Output& out) {
  out.name = path == "-" ? "standard output" : "'" + path + "'";
  if (path == "-") {
    out.fd = STDOUT_FILENO;
    return std::nullopt;
  }
  struct stat st, other_st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (input && SameFile(st, *input)) return out.name + " is the input file; it would be overwritten";
    if (other && other->fd >= 0 && ::fstat(other->fd, &other_st) == 0 && SameFile(st, other_st))
      return "the report and the --output records cannot go to the same file";
  }
  out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out.fd < 0) return "cannot create " + out.name + ": " + std::strerror(errno);
  out.owned = true;
  out.positional = ::fstat(out.fd, &st) == 0 && S_ISREG(st.st_mode);
  return std::nullopt;
}

class Writer : public ChunkConsumer {
 public:
  // Writes the outputs given; a placed output is written by the workers.
  Writer(Output* report, Output* machine, Progress& progress)
      : report_(report), machine_(machine), progress_(progress) {}

  bool Consume(const ChunkOutput& chunk) override {
    if (report_ && !report_->positional && !report_->Write(chunk.report->view())) return false;
    if (machine_ && !machine_->positional && !machine_->Write(chunk.machine->view())) return false;
    tally_.Add(*chunk.tally);
    bytes_ += chunk.input_bytes;
    progress_.Update(tally_.LineCount(), bytes_);
    return true;
  }
  const Tally& tally() const { return tally_; }

 private:
  Output* report_;
  Output* machine_;
  Progress& progress_;
  Tally tally_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

std::string SummaryLine(const BatchOutcome& o) {
  const Tally& t = o.tally;
  char paid[kMaxCentsText + 1];
  paid[CentsText(t.PaidCents(), paid)] = '\0';
  const double rate = o.seconds > 0 ? static_cast<double>(t.LineCount()) / o.seconds / 1e6 : 0;
  char text[400];
  std::snprintf(text, sizeof text,
                "batch: %llu lines: %llu claims priced (%llu paid, %llu not paid), %llu lines rejected; "
                "total paid %s; %.2f s, %.2f M lines/s",
                static_cast<unsigned long long>(t.LineCount()),
                static_cast<unsigned long long>(t.ClaimCount()),
                static_cast<unsigned long long>(t.PaidCount()),
                static_cast<unsigned long long>(t.ClaimCount() - t.PaidCount()),
                static_cast<unsigned long long>(t.RejectedCount()), paid, o.seconds, rate);
  return text;
}

BatchOutcome RunPlannedBatch(const BatchPlan& plan, PricingEngine& engine, int diag_fd) {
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

  Output report, machine;
  if (!plan.report.empty())
    if (auto why = OpenOutput(plan.report, regular ? &input_stat : nullptr, nullptr, report)) return fail(*why);
  if (plan.machine)
    if (auto why = OpenOutput(plan.machine_file, regular ? &input_stat : nullptr, &report, machine))
      return fail(*why);

  std::optional<ReportLayout> layout;
  if (!plan.report.empty()) layout.emplace(plan.run_date, plan.input, engine.DataSetLabel(), plan.input_format);
  std::optional<MachineFormatter> formatter;
  if (plan.machine) formatter.emplace(*plan.machine);
  if (plan.machine == MachineFormat::kCsv && plan.header && !machine.Write(CsvHeader()))
    return fail("cannot write " + machine.name + ": " + std::strerror(machine.error));

  PipelineConfig config;
  config.threads = plan.threads;
  config.report = layout ? &*layout : nullptr;
  config.machine = formatter ? &*formatter : nullptr;
  config.placed_report = layout ? report.Place() : nullptr;
  config.placed_machine = formatter ? machine.Place() : nullptr;
  config.csv = csv ? &*csv : nullptr;
  Progress progress(diag_fd, !plan.quiet && ::isatty(diag_fd) == 1,
                    regular ? static_cast<std::uint64_t>(input_stat.st_size) : 0);
  Writer writer(layout ? &report : nullptr, formatter ? &machine : nullptr, progress);
  const std::unique_ptr<InputSource> source =
      OpenInputSource(input_fd, plan.piece_bytes > 0 ? plan.piece_bytes : kPieceBytes);
  const PipelineOutcome run = RunPipeline(*source, engine, config, writer);
  if (config.placed_report) report.Unplace();
  if (config.placed_machine) machine.Unplace();
  progress.Finish();
  outcome.tally = writer.tally();

  auto write_error = [&](const Output& out) {
    return fail("cannot write " + out.name + " after line " + std::to_string(outcome.tally.LineCount()) +
                ": " + std::strerror(out.error));
  };
  if (report.error) return write_error(report);
  if (machine.error) return write_error(machine);
  if (run.read_error)
    return fail("cannot read " + Quoted(plan.input) + " after line " + std::to_string(run.lines) + ": " +
                std::strerror(run.read_error));
  if (run.too_many_lines)
    return fail(Quoted(plan.input) + " has more than " + std::to_string(kMaxLines) + " lines");
  if (layout && !report.Write(layout->Totals(outcome.tally))) return write_error(report);
  report.Close();
  machine.Close();
  if (report.error) return write_error(report);
  if (machine.error) return write_error(machine);

  outcome.report_bytes = report.bytes;
  outcome.machine_bytes = machine.bytes;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.exit_status =
      outcome.tally.RejectedCount() > 0 && !plan.accept_rejects ? kExitRejected : kExitAllRead;
  if (!plan.quiet) Say(diag_fd, SummaryLine(outcome));
  return outcome;
}

int RunBatch(const BatchOptions& options, PricingEngine& engine, int diag_fd) {
  BatchPlan plan;
  if (auto why = PlanBatch(options, plan)) {
    Say(diag_fd, *why);
    return kExitFailed;
  }
  return RunPlannedBatch(plan, engine, diag_fd).exit_status;
}

}  // namespace zk::batch
