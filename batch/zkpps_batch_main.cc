// zkpps-batch: the batch mode alone, with the driver and the calculators
// built in. The options, the outputs and the exit statuses are those of
// ZKMGR100 --batch (batch_options.h, batch.h); the program links none of
// the form's libraries.
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "base/command_line.h"
#include "batch/batch.h"
#include "pricing/driver.h"
#include "pricing/loaded_wage_set.h"
#include "zk_version.h"

namespace {

constexpr char kProgram[] = "zkpps-batch";

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: none of them may become standard output.
  if (!zk::cli::OpenClosedStandardDescriptors()) {
    zk::cli::Complain(kProgram, "cannot open /dev/null for a closed standard descriptor");
    return zk::cli::kExitUsage;
  }
  CLI::App app{"zkpps-batch: price files of dialysis-facility claim records in batch, on every core.", kProgram};
  app.set_version_flag("--version",
                       zk::VersionText(kProgram, std::string("driver ") + zk::kDriverVersion,
                                       zk::DataSetTitle(zk::kBuiltinWageSet)),
                       "Print the version and the reference data set, then exit");
  zk::batch::BatchOptions batch;
  batch.program = kProgram;
  zk::batch::AddBatchOptions(app, batch)
      ->required()
      ->description(
          "Price the claim records of FILE, one 123-character record per line (or claims as CSV: --input csv; - "
          "reads standard input)");
  zk::batch::AddDataSetOption(app, batch.data_set);
  app.footer(
      "Exit status: 0 when every line was a claim record; 1 when a line was rejected (0 with --accept-rejects); "
      "2 for a command line that cannot be used, a data set that breaks a rule, or a run that could not be made or "
      "finished.");
  if (const std::optional<int> status = zk::cli::Parse(app, argc, argv)) return *status;
  return zk::batch::RunBatch(batch);
}
