// The command-line options of the batch mode of ZKMGR100, and what they
// resolve to.
//
//   --batch FILE|-          price the claim records of FILE (- : standard
//                           input); without it the program runs its form
//   --input records|csv     what the lines are: claim records (default) or
//                           claims as CSV with named columns (csv_claims.h)
//   --report FILE|-         write the report there (- : standard output)
//   --output records|csv    write the priced records for programs
//   --output-file FILE|-    ... there (default - : standard output)
//   --header                start CSV output with a line of field names
//   --threads N             worker threads, 0 (default): every core
//   --run-date YYYY-MM-DD   the date in the report headings (default today)
//   --accept-rejects        rejected lines do not change the exit status
//   --quiet                 no progress bar and no summary line
//   --first-line N          number the lines from N (1): the input is a
//                           piece of a larger file cut at a line end, and
//                           its output is that piece's part of the whole
//
// With neither --report nor --output the report goes to standard output.
// With --output and no --report there is no report, which is the form for
// streaming: standard input to standard output, one line out per line in.
#ifndef ZK_BATCH_BATCH_OPTIONS_H_
#define ZK_BATCH_BATCH_OPTIONS_H_

#include <cstddef>
#include <optional>
#include <string>

#include <cstdint>

#include "batch/machine_output.h"

namespace CLI {
class App;
}

namespace zk::batch {

struct BatchOptions {
  std::string input;        // empty: no batch run
  std::string input_format = "records";  // "records" or "csv"
  std::string report;       // path, "-", or empty
  std::string output;       // "records", "csv" or empty
  std::string output_file = "-";
  bool header = false;
  int threads = 0;
  std::string run_date;     // empty: today
  bool accept_rejects = false;
  bool quiet = false;
  std::uint64_t first_line = 1;
  std::size_t piece_bytes = 0;  // not an option: the tests read in small pieces
};

// Adds the options above to `app`, storing into `options`, which must
// outlive the parse.
void AddBatchOptions(CLI::App& app, BatchOptions& options);

inline bool BatchRequested(const BatchOptions& options) { return !options.input.empty(); }

// What a run does, once the options are checked.
struct BatchPlan {
  std::string input;                 // path or "-"
  InputFormat input_format = InputFormat::kRecords;
  std::string report;                // path, "-" or empty: none
  std::optional<MachineFormat> machine;
  std::string machine_file;          // path or "-"
  bool header = false;
  int threads = 1;
  std::string run_date;              // YYYY-MM-DD
  bool accept_rejects = false;
  bool quiet = false;
  std::uint64_t first_line = 1;      // the number of the first input line
  std::size_t piece_bytes = 0;       // 0: the input is read in pieces of kPieceBytes (tests set others)
};

// Checks the options and fills in the defaults: the report destination,
// the thread count for 0 (the cores this process may run on) and today's
// date. Returns the reason when they do not make a run.
std::optional<std::string> PlanBatch(const BatchOptions& options, BatchPlan& plan);

// Whether text is a date YYYY-MM-DD of a real day.
bool IsRunDate(const std::string& text);

// The cores this process may run on (at least 1).
int UsableCores();

}  // namespace zk::batch

#endif  // ZK_BATCH_BATCH_OPTIONS_H_
