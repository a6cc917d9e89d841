// The batch mode of ZKMGR100: prices a file of claim records end to end.
//
// Every input line gives one report line and one line of machine output,
// at its place and in input order: a priced claim, or a rejected line
// (one that is not a claim record, line_check.h) with its line number and
// the reason. Rejected lines are counted apart and the run goes on.
//
// Exit status: kExitAllRead when every line was a claim record (whatever
// its return code), kExitRejected when some line was rejected (unless
// accept_rejects), kExitFailed when the run could not be made or finished
// (options, a file that cannot be opened, a read or write error); the
// reason is then on standard error and the outputs are incomplete.
#ifndef ZK_BATCH_BATCH_H_
#define ZK_BATCH_BATCH_H_

#include <string>

#include "base/status.h"
#include "batch/batch_options.h"
#include "batch/pricing_engine.h"
#include "batch/tally.h"

namespace zk::batch {

inline constexpr int kExitAllRead = 0;
inline constexpr int kExitRejected = 1;
inline constexpr int kExitFailed = 2;

struct BatchOutcome {
  int exit_status = kExitFailed;
  Tally tally;           // what it pays only when shown: with a report, or without quiet
  Status status = Status::Ok();  // why the run failed
  double seconds = 0;
  std::uint64_t report_bytes = 0;
  std::uint64_t machine_bytes = 0;
};

// Runs the batch the options ask for, pricing with `engine`; the progress
// bar, the summary line and any error go to `diag_fd`. Returns the exit
// status.
int RunBatch(const BatchOptions& options, PricingEngine& engine, int diag_fd = 2);

// The same for options resolved (ResolveBatch), with the whole outcome.
BatchOutcome RunPlannedBatch(const BatchOptions& plan, PricingEngine& engine, int diag_fd);

// The one-line summary of a finished run, naming the data set last when
// its title is given.
std::string SummaryLine(const BatchOutcome& outcome, const std::string& data_set_title = "");

// Runs the batch with the driver built into the program (batch_driver.cc),
// with the data set options.data_set names (checked whole first: one that
// breaks a rule ends the run with kExitFailed and its file, line and rule)
// or else the compiled-in one.
int RunBatch(const BatchOptions& options);

}  // namespace zk::batch

#endif  // ZK_BATCH_BATCH_H_
