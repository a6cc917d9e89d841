#include "manager/print_event.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

#include "manager/messages.h"
#include "manager/platform/drive.h"
#include "manager/platform/dsgrun.h"
#include "pricing/local_time.h"

namespace zk {
namespace {

// The host file of the print file's name, when drive "C:" has one.
std::optional<std::filesystem::path> HostPath(std::string_view name) {
  const std::optional<std::filesystem::path> root = DriveCRoot();
  if (!root) return std::nullopt;
  return MapDrivePath(name, *root);
}

// A status that does not begin with '0' is shown; the caller decides
// whether the event goes on.
bool Check(FormDataBlock& form, FileStatus status) {
  if (status.ok()) return true;
  ShowFileStatusMessage(form, status);
  return false;
}

}  // namespace

TimeOfDay LocalTimeOfDay() {
  const std::tm local = LocalTimeNow();  // all zero when unknown: midnight
  return TimeOfDay{local.tm_hour % 24, local.tm_min % 60};
}

PrintOutcome RunPrintEvent(FormDataBlock& form, const BillRecord& bill,
                           const PrintEnvironment& env, Worksheet& sheet) {
  PrintOutcome outcome;
  const char* path = env.print_file_path;
  const std::size_t len = std::min<std::size_t>(
      (static_cast<std::size_t>(static_cast<unsigned char>(path[0])) << 8) |
          static_cast<unsigned char>(path[1]),
      kPrintFileNameMaxChars);

  PrintFile file;
  const std::optional<std::filesystem::path> host_path = HostPath(std::string_view(path + 2, len));
  outcome.open_status = host_path ? file.OpenOutput(host_path->c_str())
                                  : ExtendedStatus(4);  // no host file for this name
  if (!Check(form, outcome.open_status)) return outcome;

  TimeOfDay time = env.time_of_day();
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59) time = {0, 0};
  char print_date[8];
  std::copy(env.print_date, env.print_date + 8, print_date);
  BuildWorksheet(form, bill, print_date, time, sheet);
  outcome.worksheet_built = true;

  for (const WorksheetRecord& record : sheet) {
    if (!Check(form, file.WriteAfterAdvancing(record.text, sizeof record.text,
                                              record.advance_lines)))
      ++outcome.failed_writes;
  }

  outcome.close_status = file.Close();
  if (!Check(form, outcome.close_status)) return outcome;

  outcome.print_called = true;
  outcome.print_result = env.print_routine(path, kPrintDocumentTitle, kPrintFlags, 0);
  ShowPrintFailureMessage(form, outcome.print_result);
  return outcome;
}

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
