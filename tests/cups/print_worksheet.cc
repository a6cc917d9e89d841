// Runs the PRINT event on one of the worksheet fixtures with the real print
// routine, and tells what the form shows afterwards.
//
//   print_worksheet CLAIM
//
// CLAIM names a fixture (claim_2006, claim_2007, claim_2009,
// home_dialysis_2010, before_any_claim). Drive "C:" is $ZK_DRIVE_C; the
// work directory must exist. Prints one line "result=R code=CC text=TEXT"
// and exits with the print routine's result, or with 100 when the event
// ended before printing.
#include <cstdio>
#include <cstring>
#include <string>

#include "manager/print_event.h"
#include "test_support/worksheet_fixtures.h"

namespace {

constexpr char kPrintFilePath[28 + 1] = "\x00\x1a" "C:\\ZKMGRV100\\PRNTFILE.DAT ";

}  // namespace

int main(int argc, char** argv) {
  using namespace zk;
  if (argc != 2) {
    std::fprintf(stderr, "usage: print_worksheet CLAIM\n");
    return 2;
  }
  const std::string name = argv[1];
  testing::Claim claim = name == "claim_2006"           ? testing::Claim2006()
                         : name == "claim_2007"         ? testing::Claim2007()
                         : name == "claim_2009"         ? testing::Claim2009()
                         : name == "home_dialysis_2010" ? testing::HomeDialysis2010()
                                                        : testing::BeforeAnyClaim();
  const PrintEnvironment env{kPrintFilePath, testing::kFixturePrintDate, LocalTimeOfDay,
                             PC_PRINT_FILE};
  Worksheet sheet;
  const PrintOutcome out = RunPrintEvent(claim.form, claim.bill, env, sheet);
  std::printf("result=%d code=%.2s text=%.69s\n", out.print_result, claim.form.msg_code,
              claim.form.msg_text);
  return out.print_called ? out.print_result : 100;
}
