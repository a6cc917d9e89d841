// ZKMGR100's main flow: start-up, the dialog loop and the handling of each
// form event (CLAIM, PRINT, HELP, EXIT).
//
// Everything the flow calls outside itself goes through ManagerHost: the
// dialog run time, the pricing driver, the file routines, the clock and the
// PRINT event. The program passes the real routines; tests pass doubles.
#ifndef ZK_MANAGER_MANAGER_H_
#define ZK_MANAGER_MANAGER_H_

#include <string_view>

#include "manager/manager_state.h"

namespace zk {

class ManagerHost {
 public:
  virtual ~ManagerHost() = default;
  // Today's date as CCYYMMDD digits.
  virtual Today ReadToday() = 0;
  // DSGRUN: shows the form and returns when the user chose an event; the
  // error code is at offset 6 of the control block.
  virtual int RunDialog(DialogControlBlock& control, FormDataBlock& form) = 0;
  // ZKDRV100.
  virtual int PriceClaim(BillRecord& bill, PpsRecord& pps) = 0;
  // CBL_CREATE_DIR and CBL_DELETE_FILE.
  virtual int CreateDir(std::string_view path) = 0;
  virtual int DeleteFile(std::string_view path) = 0;
  // The PRINT event: write the worksheet to the print file and print it.
  // Called only when the claim on the form is the claim its results
  // belong to (state.print_priced_first: it was priced for this PRINT).
  virtual void Print(ManagerState& state) = 0;
  // PRINT of a claim that could not be priced (the form holds its return
  // code): nothing is written or printed; the program tells the page why.
  virtual void PrintRefused(const ManagerState& /*state*/) {}
  // After a CLAIM event has been handled (the form holds its return code):
  // the program tells the page how it went.
  virtual void ClaimHandled(const ManagerState& /*state*/) {}
};

// After this many dialog calls in a row that report an error, the run ends:
// a dialog that cannot be shown would otherwise be retried without end.
inline constexpr int kMaxConsecutiveDialogFailures = 5;

// Exit status of a run ended by dialog failures.
inline constexpr int kExitDialogFailed = 2;

struct RunOutcome {
  int exit_code = 0;
  bool dialog_failed = false;  // ended by kMaxConsecutiveDialogFailures
};

// At start-up, before the first dialog: initialises the records, both
// blocks and the form's fixed texts.
void InitManagerState(ManagerState& state, const Today& today);

// The first non-EXIT event: builds the work directory and print file paths.
void BuildPaths(ManagerState& state);

// One CLAIM event on the form as it stands: checks, prices, fills the form.
void HandleClaim(ManagerState& state, ManagerHost& host);

// One dialog step: DSGRUN, first-event directory, event dispatch. Returns
// false when DSGRUN reported an error.
bool DialogStep(ManagerState& state, ManagerHost& host);

// The whole run: start-up, then dialog steps until EXIT (or until
// kMaxConsecutiveDialogFailures in a row).
RunOutcome RunManager(ManagerState& state, ManagerHost& host);

}  // namespace zk

#endif  // ZK_MANAGER_MANAGER_H_
