// The manager's side of the PRINT event: what start-up prepares for the
// worksheet and what the dialog step calls for PRINT (write the claim and
// its payment calculation to the print file, print that file, and show the
// worksheet beside the form).
#ifndef ZK_MANAGER_PRINT_HOOK_H_
#define ZK_MANAGER_PRINT_HOOK_H_

#include "manager/manager_state.h"

namespace zk {

// Start-up: the worksheet's print date (state.today) and version are set.
void InitWorksheet(ManagerState& state);

// The PRINT event, called from the dialog step with the form as the user
// left it: writes the worksheet to the print file named by
// state.print_file_path and prints it; failures become messages in the
// form's message fields.
void HandlePrintEvent(ManagerState& state);

}  // namespace zk

#endif  // ZK_MANAGER_PRINT_HOOK_H_
