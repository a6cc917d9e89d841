// The command-line options of the batch mode of ZKMGR100, and the defaults
// they resolve to.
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
#include <cstdint>
#include <optional>
#include <string>

#include "base/status.h"
#include "batch/machine_output.h"

namespace CLI {
class App;
class Option;
}

namespace zk::batch {

// The options of a batch run, as the command line gives them (the parser
// has checked every value and which options go together) or as a caller
// fills them in.
struct BatchOptions {
  std::string input;                      // --batch: path or "-"; empty: no batch run
  InputFormat input_format = InputFormat::kRecords;  // --input
  std::string report;                     // --report: path, "-" or empty: none (see ResolveBatch)
  std::optional<MachineFormat> machine;   // --output
  std::string machine_file = "-";         // --output-file: path or "-"
  bool header = false;                    // --header, with --output csv
  int threads = 0;                        // --threads, 0: every core this process may run on
  std::string run_date;                   // --run-date YYYY-MM-DD; empty: today
  bool accept_rejects = false;            // --accept-rejects
  bool quiet = false;                     // --quiet
  std::uint64_t first_line = 1;           // --first-line: the number of the first input line
  std::size_t piece_bytes = 0;            // not an option: 0 reads kPieceBytes at a time (tests set others)
  std::string program = "ZKMGR100";       // not an option: the name its messages begin with
  std::string data_set;                   // the program's --data-set DIR (AddDataSetOption); empty: compiled in
};

// Adds the options above to `app`, storing into `options`, which must
// outlive the parse. The parser refuses what does not make a run: a value
// out of its range or form, a batch option without --batch, --header
// without --output csv, --first-line without --output or with --report.
// Returns the option --batch.
CLI::Option* AddBatchOptions(CLI::App& app, BatchOptions& options);

// Adds --data-set DIR, the wage-area data set to price with, storing into
// `dir`, which must outlive the parse.
CLI::Option* AddDataSetOption(CLI::App& app, std::string& dir);

inline bool BatchRequested(const BatchOptions& options) { return !options.input.empty(); }

// Fills in the defaults: the report goes to standard output when neither a
// report nor --output was asked for; 0 threads become the cores this
// process may run on (at most kMaxThreads); no run date becomes today.
// Returns the reason when the destinations do not make a run (the report
// and the machine output both on standard output).
Status ResolveBatch(BatchOptions& options);

// Whether text is a date YYYY-MM-DD of a real day.
bool IsRunDate(const std::string& text);

// The cores this process may run on (at least 1).
int UsableCores();

}  // namespace zk::batch

#endif  // ZK_BATCH_BATCH_OPTIONS_H_
