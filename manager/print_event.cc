#include "manager/print_event.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

#include "manager/messages.h"
#include "manager/platform/drive.h"
#include "manager/platform/dsgrun.h"
#include "base/local_time.h"
#include "base/trim.h"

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
  if (!Check(form, outcome.open_status)) return outcome;  // kOpenFailed

  TimeOfDay time = env.time_of_day();
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59) time = {0, 0};
  char print_date[8];
  std::copy(env.print_date, env.print_date + 8, print_date);
  BuildWorksheet(form, bill, print_date, time, sheet);
  outcome.worksheet_built = true;
  outcome.time = time;

  for (const WorksheetRecord& record : sheet) {
    if (!Check(form, file.WriteAfterAdvancing(record.text, sizeof record.text,
                                              record.advance_lines))) {
      // The file is incomplete: it is closed without a word (its message
      // would cover the write's) and nothing is printed.
      ++outcome.failed_writes;
      outcome.close_status = file.Close();
      outcome.stage = PrintStage::kWriteFailed;
      return outcome;
    }
    ++outcome.records_written;
  }

  outcome.close_status = file.Close();
  if (!Check(form, outcome.close_status)) {
    outcome.stage = PrintStage::kCloseFailed;
    return outcome;
  }

  outcome.print_called = true;
  outcome.print_result = env.print_routine(path, kPrintDocumentTitle, kPrintFlags, 0);
  ShowPrintFailureMessage(form, outcome.print_result);
  outcome.stage = outcome.print_result == 0 ? PrintStage::kPrinted : PrintStage::kNotPrinted;
  return outcome;
}

std::string TimeOfDayText(TimeOfDay time) {
  const HeaderHour hour = HeaderHourOf(time.hour);
  std::string text;
  if (hour.hh[0] != ' ') text += hour.hh[0];
  text += hour.hh[1];
  text += ':';
  text += static_cast<char>('0' + time.minute / 10);
  text += static_cast<char>('0' + time.minute % 10);
  text += ' ';
  text += hour.am_pm;
  text += ".M.";
  return text;
}

std::string PrintOutcomeText(const PrintOutcome& outcome, const FormDataBlock& form) {
  const auto message = [&form] {
    const std::string_view text = TrimTrailingSpaces(std::string_view(form.msg_text, sizeof form.msg_text));
    return std::string(form.msg_code, sizeof form.msg_code) + " " + std::string(text);
  };
  switch (outcome.stage) {
    case PrintStage::kOpenFailed:
      return "Not printed: the print file could not be opened (" + message() +
             "). Nothing was written.";
    case PrintStage::kWriteFailed:
      return "Not printed: writing the print file failed after " +
             std::to_string(outcome.records_written) + " of " +
             std::to_string(kWorksheetRecordCount) + " records (" + message() +
             "). The file is incomplete; nothing was sent to the printer.";
    case PrintStage::kCloseFailed:
      return "Not printed: the print file could not be closed (" + message() +
             "). Nothing was sent to the printer.";
    case PrintStage::kNotPrinted:
      if (outcome.print_result >= 1 && outcome.print_result <= kPrinterStatusMax)
        return "Not printed: the printer reported " + message() +
               " The worksheet was written to the print file.";
      return "Not printed: the print routine returned " + std::to_string(outcome.print_result) +
             ". The worksheet was written to the print file.";
    case PrintStage::kPrinted:
      return "Printed: the worksheet went to the printer.";
  }
  return {};
}

void HandlePrintEvent(ManagerState& state) {
  static Worksheet sheet;  // the worksheet of the last PRINT
  static char text[kWorksheetTextMaxSize];
  const PrintEnvironment env{
      .print_file_path = reinterpret_cast<const char*>(&state.print_file_path),
      .print_date = state.today.date,
  };
  const PrintOutcome outcome = RunPrintEvent(state.form, state.bill, env, sheet);
  if (outcome.worksheet_built) {
    const std::size_t size = WorksheetText(sheet, text);
    dialog::PublishDocument(kPrintDocumentTitle, std::string_view(text, size));
  }
  dialog::EventOutcome said{
      .event = "PRINT",
      .at = TimeOfDayText(outcome.worksheet_built ? outcome.time : env.time_of_day()),
      .ok = outcome.stage == PrintStage::kPrinted,
      .text = PrintOutcomeText(outcome, state.form),
      .message = outcome.stage != PrintStage::kPrinted && state.form.msg_flag[0] == 'Y' &&
                 (outcome.stage != PrintStage::kNotPrinted ||
                  (outcome.print_result >= 1 && outcome.print_result <= kPrinterStatusMax)),
      .document = outcome.worksheet_built,
  };
  dialog::PublishOutcome(said);
}

}  // namespace zk
