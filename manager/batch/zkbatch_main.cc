// zkbatch: the batch mode of ZKMGR100 as a program of its own, with the
// driver and calculators built in. Takes the same options as
// ZKMGR100 --batch.
#include <CLI/CLI.hpp>

#include "manager/batch/batch.h"

int main(int argc, char** argv) {
  CLI::App app{"zkbatch: price a file of claim records, one 123-character record per line"};
  zk::batch::BatchOptions options;
  zk::batch::AddBatchOptions(app, options);
  app.get_option("--batch")->required();
  CLI11_PARSE(app, argc, argv);
  return zk::batch::RunBatch(options);
}
