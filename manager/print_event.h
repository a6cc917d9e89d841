// The worksheet side of the manager: what start-up prepares for it and what
// the PRINT event does (write the claim and its payment calculation to the
// print file, then print that file).
#ifndef ZK_MANAGER_PRINT_EVENT_H_
#define ZK_MANAGER_PRINT_EVENT_H_

#include "manager/manager_state.h"

namespace zk {

// Start-up: the worksheet's print date (from state.today) and version.
void InitWorksheet(ManagerState& state);

// The PRINT event, called from the dialog step with the form as the user
// left it. Writes the worksheet to the print file named by
// state.print_file_path and prints it; failures become messages in the
// form's message fields. A worksheet text can be shown beside the form with
// dialog::PublishDocument (manager/platform/dsgrun.h).
void HandlePrintEvent(ManagerState& state);

}  // namespace zk

#endif  // ZK_MANAGER_PRINT_EVENT_H_
