// The batch mode over the stand-in pricer (test_engine.h), as a program:
// the process-level tests run it the way a map step runs ZKMGR100.
#include <CLI/CLI.hpp>

#include "batch/batch.h"
#include "test_support/test_engine.h"
#include "base/command_line.h"

int main(int argc, char** argv) {
  CLI::App app{"Batch pricing with the test pricer", "batch_test_program"};
  zk::batch::BatchOptions options;
  zk::batch::AddBatchOptions(app, options);
  if (const auto status = zk::cli::Parse(app, argc, argv)) return *status;
  zk::batch::testing::TestEngine engine;
  return zk::batch::RunBatch(options, engine);
}
