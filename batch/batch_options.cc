#include "batch/batch_options.h"

#include <sched.h>

#include <ctime>
#include <thread>

#include <CLI/CLI.hpp>

#include "batch/pipeline.h"
#include "pricing/calendar.h"
#include "pricing/local_time.h"

namespace zk::batch {

void AddBatchOptions(CLI::App& app, BatchOptions& o) {
  const std::string group = "Batch pricing";
  app.add_option("--batch", o.input,
                 "Price the claim records of FILE, one 123-character record per line "
                 "(or claims as CSV: --input csv; - reads standard input), instead of showing the form")
      ->type_name("FILE|-")
      ->group(group);
  app.add_option("--input", o.input_format,
                 "What the lines of --batch are: claim records (default), or csv: claims as CSV whose "
                 "header line names the columns as --output csv does")
      ->check(CLI::IsMember({"records", "csv"}))
      ->type_name("FORMAT")
      ->group(group);
  app.add_option("--report", o.report, "Write the report to FILE (- : standard output)")
      ->type_name("FILE|-")
      ->group(group);
  app.add_option("--output", o.output, "Also write the priced records for programs, as records or csv")
      ->check(CLI::IsMember({"records", "csv"}))
      ->type_name("FORMAT")
      ->group(group);
  app.add_option("--output-file", o.output_file, "Where --output goes (default - : standard output)")
      ->type_name("FILE|-")
      ->group(group);
  app.add_flag("--header", o.header, "Start CSV output with a line of field names")->group(group);
  app.add_option("--threads", o.threads, "Worker threads (default 0: every core)")
      ->check(CLI::Range(0, kMaxThreads))
      ->group(group);
  app.add_option("--run-date", o.run_date, "Date shown in the report headings (default: today)")
      ->type_name("YYYY-MM-DD")
      ->group(group);
  app.add_flag("--accept-rejects", o.accept_rejects,
               "Exit with status 0 even when lines were rejected (they are still reported)")
      ->group(group);
  app.add_flag("--quiet", o.quiet, "No progress bar and no summary line on standard error")->group(group);
  app.add_option("--first-line", o.first_line,
                 "Number the lines from N: the input is a piece, cut at a line end, of a larger file "
                 "(needs --output and no --report)")
      ->check(CLI::Range(std::uint64_t{1}, kMaxLines))
      ->type_name("N")
      ->group(group);
}

bool IsRunDate(const std::string& t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[static_cast<std::size_t>(i)] < '0' || t[static_cast<std::size_t>(i)] > '9') return false;
  const int year = std::stoi(t.substr(0, 4));
  const int month = std::stoi(t.substr(5, 2));
  const int day = std::stoi(t.substr(8, 2));
  return day >= 1 && day <= DaysInMonth(year, month);
}

int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

namespace {

std::string Today() {
  const std::tm local = LocalTimeNow();
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace

std::optional<std::string> PlanBatch(const BatchOptions& o, BatchPlan& plan) {
  if (o.input.empty()) return "no input: --batch FILE or --batch - is needed";
  plan.input = o.input;
  if (o.input_format != "records" && o.input_format != "csv") return "--input must be records or csv";
  plan.input_format = o.input_format == "csv" ? InputFormat::kCsv : InputFormat::kRecords;
  plan.machine.reset();
  if (o.output == "records") plan.machine = MachineFormat::kRecords;
  if (o.output == "csv") plan.machine = MachineFormat::kCsv;
  if (!o.output.empty() && !plan.machine) return "--output must be records or csv";
  if (o.header && plan.machine != MachineFormat::kCsv) return "--header needs --output csv";
  if (o.output_file.empty()) return "--output-file needs a file name or -";
  plan.machine_file = o.output_file;
  plan.report = o.report;
  if (plan.report.empty() && !plan.machine) plan.report = "-";
  if (plan.machine && plan.report == "-" && plan.machine_file == "-")
    return "the report and the --output records cannot both go to standard output";
  plan.header = o.header;
  if (o.threads < 0 || o.threads > kMaxThreads) return "--threads must be 0 to " + std::to_string(kMaxThreads);
  plan.threads = o.threads == 0 ? UsableCores() : o.threads;
  if (plan.threads > kMaxThreads) plan.threads = kMaxThreads;
  if (!o.run_date.empty() && !IsRunDate(o.run_date)) return "--run-date must be a date YYYY-MM-DD";
  plan.run_date = o.run_date.empty() ? Today() : o.run_date;
  plan.accept_rejects = o.accept_rejects;
  plan.quiet = o.quiet;
  if (o.first_line < 1 || o.first_line > kMaxLines)
    return "--first-line must be 1 to " + std::to_string(kMaxLines);
  if (o.first_line != 1 && (!plan.machine || !plan.report.empty()))
    return "--first-line needs --output and no --report: a report numbers its pages from the first line";
  plan.first_line = o.first_line;
  plan.piece_bytes = o.piece_bytes;
  return std::nullopt;
}

}  // namespace zk::batch
