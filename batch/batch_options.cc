/*
 * Binds the batch options to the caller's BatchOptions through CLI11, then fills in what was left
 * open. Parsing writes each value into its field after that option's own check; needs and excludes
 * settle which options go together, and the group callback checks a rule that depends on a stored
 * value. ResolveBatch comes later and also serves callers that never parsed, so it looks again at
 * the destinations and the thread count.
 */
#include "batch/batch_options.h"

#include <sched.h>

#include <ctime>
#include <thread>

#include <CLI/CLI.hpp>

#include "batch/pipeline.h"
#include "base/calendar.h"
#include "base/command_line.h"
#include "base/local_time.h"

namespace zk::batch {

CLI::Option* AddBatchOptions(CLI::App& app, BatchOptions& o) {
  CLI::App* group = app.add_option_group("Batch pricing");
  CLI::Option* batch = group
                           ->add_option("--batch", o.input,
                                        "Price the claim records of FILE, one 123-character record per line "
                                        "(or claims as CSV: --input csv; - reads standard input), instead of "
                                        "showing the form")
                           ->type_name("FILE|-");
  CLI::Option* input =
      group
          ->add_option_function<std::string>(
              "--input",
              [&o](const std::string& format) {
                // The IsMember check runs before this callback, so whatever is not csv here is
                // records.
                o.input_format = format == "csv" ? InputFormat::kCsv : InputFormat::kRecords;
              },
              "What the lines of --batch are: claim records (default), or csv: claims as CSV whose "
              "header line names the columns as --output csv does")
          ->check(CLI::IsMember({"records", "csv"}))
          ->type_name("FORMAT");
  CLI::Option* report =
      group->add_option("--report", o.report, "Write the report to FILE (- : standard output)")->type_name("FILE|-");
  CLI::Option* output =
      group
          ->add_option_function<std::string>(
              "--output",
              [&o](const std::string& format) {
                // Storing a value is what turns machine output on: without --output the optional
                // stays empty, and ResolveBatch reads that as no machine output.
                o.machine = format == "csv" ? MachineFormat::kCsv : MachineFormat::kRecords;
              },
              "Also write the priced records for programs, as records or csv")
          ->check(CLI::IsMember({"records", "csv"}))
          ->type_name("FORMAT");
  // A CLI11 check passes a value by returning an empty string; other text is the error message.
  const CLI::Validator not_empty([](const std::string& v) { return v.empty() ? "needs a file name or -" : ""; },
                                 "", "not empty");
  CLI::Option* output_file = group
                                 ->add_option("--output-file", o.machine_file,
                                              "Where --output goes (default - : standard output)")
                                 ->check(not_empty)
                                 ->type_name("FILE|-");
  CLI::Option* header = group->add_flag("--header", o.header, "Start CSV output with a line of field names");
  CLI::Option* threads =
      cli::DecimalOnly(group->add_option("--threads", o.threads, "Worker threads (default 0: every core)"))
          ->check(CLI::Range(0, kMaxThreads));
  const CLI::Validator run_date(
      [](const std::string& v) { return IsRunDate(v) ? "" : "must be a date YYYY-MM-DD of a real day"; }, "", "date");
  CLI::Option* date = group->add_option("--run-date", o.run_date, "Date shown in the report headings (default: today)")
                          ->check(run_date)
                          ->type_name("YYYY-MM-DD");
  CLI::Option* accept = group->add_flag("--accept-rejects", o.accept_rejects,
                                        "Exit with status 0 even when lines were rejected (they are still reported)");
  CLI::Option* quiet = group->add_flag("--quiet", o.quiet, "No progress bar and no summary line on standard error");
  CLI::Option* first_line =
      cli::DecimalOnly(group->add_option("--first-line", o.first_line,
                                         "Number the lines from N: the input is a piece, cut at a line end, of a "
                                         "larger file (needs --output and no --report)"))
          ->check(CLI::Range(std::uint64_t{1}, kMaxLines))
          ->type_name("N");
  for (CLI::Option* option : {input, report, output, output_file, header, threads, date, accept, quiet, first_line})
    option->needs(batch);
  output_file->needs(output);
  header->needs(output);
  // A report numbers its pages from the first line of the whole input.
  first_line->needs(output)->excludes(report);
  // What depends on the value of another option, once all are stored.
  group->callback([&o] {
    // An empty optional also compares unequal to kCsv.
    if (o.header && o.machine != MachineFormat::kCsv) throw CLI::ValidationError("--header needs --output csv");
  });
  return batch;
}

CLI::Option* AddDataSetOption(CLI::App& app, std::string& dir) {
  return app
      .add_option("--data-set", dir,
                  "Price with the wage-area data set in DIR (data_set.txt and its two tables; see zkpps-data) "
                  "instead of the one built in")
      ->type_name("DIR");
}

bool IsRunDate(const std::string& t) {
  // The dashes and digits are checked before any conversion, so std::stoi cannot throw and cannot
  // accept a sign or a space.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[static_cast<std::size_t>(i)] < '0' || t[static_cast<std::size_t>(i)] > '9') return false;
  const int year = std::stoi(t.substr(0, 4));
  const int month = std::stoi(t.substr(5, 2));
  const int day = std::stoi(t.substr(8, 2));
  // 2023-02-29 has the right form but fails here, since that February has 28 days.
  return day >= 1 && day <= DaysInMonth(year, month);
}

int UsableCores() {
  cpu_set_t set;
  // The affinity mask counts the cores granted to this process: bound to 4 cores of a 64-core
  // machine, it gets 4.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown, and a run needs at least one
  // worker.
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

Status ResolveBatch(BatchOptions& o) {
  if (o.input.empty()) return Status::Error("no input: --batch FILE or --batch - is needed");
  // This comes before the clash check: --output csv alone keeps the report empty, so standard
  // output has one writer. Calling the function again on its own result changes nothing.
  if (o.report.empty() && !o.machine) o.report = "-";
  // Only two dashes are compared here; two spellings of one file path get past this test.
  if (o.machine && o.report == "-" && o.machine_file == "-")
    return Status::Error("the report and the --output records cannot both go to standard output");
  if (o.threads <= 0) o.threads = UsableCores();
  // The cap follows the default because UsableCores may itself exceed kMaxThreads.
  if (o.threads > kMaxThreads) o.threads = kMaxThreads;
  if (o.run_date.empty()) o.run_date = Today();
  return Status::Ok();
}

}  // namespace zk::batch
