#include "manager/print_hook.h"

#include <string_view>

#include "manager/platform/dsgrun.h"
#include "manager/print_event.h"
#include "manager/worksheet.h"

namespace zk {

// The worksheet takes its print date from state.today, read at start-up,
// and its version from the manager's constants: nothing to prepare here.
void InitWorksheet(ManagerState&) {}

void HandlePrintEvent(ManagerState& state) {
  static Worksheet sheet;  // the worksheet of the last PRINT
  static char text[kWorksheetTextMaxSize];
  const PrintEnvironment env{
      .print_file_path = reinterpret_cast<const char*>(&state.print_file_path),
      .print_date = state.today.date,
  };
  const PrintOutcome outcome = RunPrintEvent(state.form, state.bill, env, sheet);
  if (!outcome.worksheet_built) return;
  const std::size_t size = WorksheetText(sheet, text);
  dialog::PublishDocument(kPrintDocumentTitle, std::string_view(text, size));
}

}  // namespace zk
