#include "manager/print_hook.h"

namespace zk {

// Built without the worksheet and printing (zk_print): PRINT does nothing.
void InitWorksheet(ManagerState&) {}
void HandlePrintEvent(ManagerState&) {}

}  // namespace zk
