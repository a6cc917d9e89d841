#include "manager/print_event.h"

namespace zk {

// The worksheet is not written yet: PRINT does nothing so far.
void InitWorksheet(ManagerState&) {}
void HandlePrintEvent(ManagerState&) {}

}  // namespace zk
