/*
 * Carries a PRINT from the form to the print file, the printer and the page. RunPrintEvent does
 * the work in a fixed order, stops at the first file failure and records how far it came in a
 * PrintOutcome; the text functions turn that outcome into sentences, and the handlers publish
 * them. The form's message fields are shared along the way: a failing step sets them and the text
 * functions read them back, so the text must be made before anything else shows a message. The
 * print server's report is likewise about the last job, so it is read after the print routine has
 * run.
 */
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
#include "base/printable.h"
#include "base/trim.h"

namespace zk {
namespace {

// The host file of the print file's name, when drive "C:" has one.
std::optional<std::filesystem::path> HostPath(std::string_view name) {
  // Without a root for the drive there is no host path. RunPrintEvent then reports a failed open,
  // and PrintFilePlace gives the drive name alone.
  const std::optional<std::filesystem::path> root = DriveCRoot();
  if (!root) return std::nullopt;
  return MapDrivePath(name, *root);
}

// A status that does not begin with '0' is shown; the caller decides
// whether the event goes on.
bool Check(FormDataBlock& form, FileStatus status) {
  // Success leaves the form as it is; only a failure puts a message on it.
  if (status.ok()) return true;
  ShowFileStatusMessage(form, status);
  return false;
}

// The print file's name on drive "C:" from PRINT-FILE-PATH, trailing
// spaces dropped.
std::string_view DriveName(const char* path) {
  // The length is two bytes, high byte first: 0x00 0x19 gives 25, the length of
  // "C:\ZKMGRV100\PRNTFILE.DAT". The casts to unsigned char keep a byte of 0x80 or more from
  // turning negative where char is signed. The cap keeps the view inside the field whatever the
  // length bytes hold.
  const std::size_t len = std::min<std::size_t>(
      (static_cast<std::size_t>(static_cast<unsigned char>(path[0])) << 8) |
          static_cast<unsigned char>(path[1]),
      kPrintFileNameMaxChars);
  return TrimTrailingSpaces(std::string_view(path + 2, len));
}

// "C:\ZKMGRV100\PRNTFILE.DAT (/home/…/ZKMGRV100/PRNTFILE.DAT)": where a
// person finds the print file.

std::string FormMessage(const FormDataBlock& form) {
  // Both fields are read by their declared size, not up to a NUL, and the padding of the text is
  // dropped.
  const std::string_view text = TrimTrailingSpaces(std::string_view(form.msg_text, sizeof form.msg_text));
  return std::string(form.msg_code, sizeof form.msg_code) + " " + std::string(text);
}

// What the print server said of a job it did not print, with a remedy.
// " The print file is …." or nothing when the place is not known.
std::string PlaceSentence(std::string_view lead, std::string_view place) {
  // The sentence begins with a space so that it can follow a finished sentence directly; an empty
  // place adds nothing, not even that space.
  std::string out;
  if (place.empty()) return out;
  // The 3 stands for two spaces and the full stop.
  out.reserve(lead.size() + place.size() + 3);
  out.append(1, ' ').append(lead).append(1, ' ').append(place).append(1, '.');
  return out;
}

// The order of the cases matters. A named printer that refuses jobs comes first, because its
// remedy is the most exact. Next come the results that have a printer message on the form. For
// other results the form's message may not belong to this print, so the number alone is given.
std::string NotPrintedByPrinterText(const PrintOutcome& outcome, const FormDataBlock& form,
                                    const PrintNotes& notes) {
  const PrintJobReport& job = notes.job;
  // Both forms begin with a space and end with a full stop, so the texts below can put it between
  // two sentences.
  const std::string kept = notes.place.empty()
                               ? std::string(" The worksheet was written to the print file.")
                               : PlaceSentence("The worksheet is in the print file", notes.place);
  const std::string why = job.state_message.empty() ? "" : " (\"" + job.state_message + "\")";
  // The name is needed for the sentence and for the cupsaccept command, so a report without a
  // printer goes on to the cases below.
  if (!job.printer.empty() && !job.accepting_jobs)
    return "Not printed: printer " + job.printer + " is not accepting jobs" + why + "; it answered " +
           FormMessage(form) + kept + " Print again once the printer accepts jobs (cupsaccept " +
           job.printer + ").";
  if (outcome.print_result >= 1 && outcome.print_result <= kPrinterStatusMax)
    return "Not printed: the printer reported " + FormMessage(form) + kept +
           " Check that the print server runs and has a default printer that takes jobs, then print again.";
  return "Not printed: the print routine returned " + std::to_string(outcome.print_result) + "." + kept +
         " Print again; if it fails again, print the file with your own tools.";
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
  // The same two-byte length as in DriveName, high byte first and capped.
  const std::size_t len = std::min<std::size_t>(
      (static_cast<std::size_t>(static_cast<unsigned char>(path[0])) << 8) |
          static_cast<unsigned char>(path[1]),
      kPrintFileNameMaxChars);

  PrintFile file;
  const std::optional<std::filesystem::path> host_path = HostPath(std::string_view(path + 2, len));
  // A name that cannot be mapped becomes a file status too, so it takes the same way out as a
  // failed open.
  outcome.open_status = host_path ? file.OpenOutput(host_path->c_str())
                                  : ExtendedStatus(4);  // no host file for this name
  if (!Check(form, outcome.open_status)) return outcome;  // kOpenFailed

  TimeOfDay time = env.time_of_day();
  // Both parts are reset when either is out of range: 24:10 becomes 0:00, not 0:10. The digits of
  // the minute are later computed from this value and need 0 to 59.
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59) time = {0, 0};
  // Eight characters, CCYYMMDD, without a terminating NUL.
  char print_date[8];
  std::copy(env.print_date, env.print_date + 8, print_date);
  BuildWorksheet(form, bill, print_date, time, sheet);
  // Set before the first write, so the worksheet can still be shown on the page when the file or
  // the printer fails. The time is kept as corrected above, so that page and worksheet agree.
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
    // Counts successful writes only: when the 13th record fails, this stays at 12.
    ++outcome.records_written;
  }

  // The print routine is given a name, not the open file, so the file has to be closed first.
  outcome.close_status = file.Close();
  if (!Check(form, outcome.close_status)) {
    outcome.stage = PrintStage::kCloseFailed;
    return outcome;
  }

  // Tells HandlePrintEvent that the job report belongs to this event.
  outcome.print_called = true;
  // The routine gets the field from its length bytes on, not the bare name used for the open.
  outcome.print_result = env.print_routine(path, kPrintDocumentTitle, kPrintFlags, 0);
  // Must follow the print routine, since it asks about the last job. A caller may leave job_report
  // null; the printer then counts as not stopped.
  outcome.printer_stopped = env.job_report != nullptr && env.job_report().printer_stopped;
  ShowPrintFailureMessage(form, outcome.print_result);
  // A result other than 0 wins over a stopped printer: kQueued is for a job that was taken and now
  // waits.
  outcome.stage = outcome.print_result != 0  ? PrintStage::kNotPrinted
                  : outcome.printer_stopped ? PrintStage::kQueued
                                            : PrintStage::kPrinted;
  return outcome;
}

std::string TimeOfDayText(TimeOfDay time) {
  // The hour comes as two characters on the 12-hour clock, and a leading blank is dropped. 15:58
  // gives "3:58 P.M."; the minute always has two digits, so 5 becomes "05".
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

std::string PrintFilePlace(const char* print_file_path) {
  const std::string_view name = DriveName(print_file_path);
  // Both names pass through PrintableCopy because they end up in text shown to a person.
  std::string place = PrintableCopy(name);
  if (const std::optional<std::filesystem::path> host = HostPath(name))
    place += " (" + PrintableCopy(host->string()) + ")";
  return place;
}

std::string PrintOutcomeText(const PrintOutcome& outcome, const FormDataBlock& form,
                             const PrintNotes& notes) {
  const std::string place = PlaceSentence("The print file is", notes.place);
  // Shared by the three file failures, which have the same remedy. It begins with a space because
  // it follows the place sentence, which may be empty.
  const std::string retry =
      " Make room on the disk, or clear the print file's place (its access rights, anything else "
      "there), then print again.";
  const PrintJobReport& job = notes.job;
  // The first three stages quote the form's message, which Check has set for the step that failed.
  switch (outcome.stage) {
    case PrintStage::kOpenFailed:
      return "Not printed: the print file could not be opened (" + FormMessage(form) +
             "). Nothing was written." + place + retry;
    case PrintStage::kWriteFailed:
      return "Not printed: writing the print file failed after " +
             std::to_string(outcome.records_written) + " of " +
             std::to_string(kWorksheetRecordCount) + " records (" + FormMessage(form) +
             "). The file is incomplete; nothing was sent to the printer." + place + retry;
    case PrintStage::kCloseFailed:
      return "Not printed: the print file could not be closed (" + FormMessage(form) +
             "). Nothing was sent to the printer." + place + retry;
    case PrintStage::kNotPrinted:
      return NotPrintedByPrinterText(outcome, form, notes);
    case PrintStage::kQueued:
      return "Not printed yet: printer " + job.printer + " accepted the worksheet as job " +
             std::to_string(job.job_id) + ", but the printer is stopped" +
             (job.state_message.empty() ? "" : " (\"" + job.state_message + "\")") +
             "; the job waits in its queue and prints once the printer is started (cupsenable " +
             job.printer + ")." + place;
    case PrintStage::kPrinted:
      // The job is named only when there is a number above 0 to give.
      if (job.job_id > 0)
        return "Printed: the worksheet went to the printer. Printer " + job.printer +
               " accepted it as job " + std::to_string(job.job_id) + ".";
      return "Printed: the worksheet went to the printer.";
  }
  // Reached only for a value outside the enumeration.
  return {};
}

std::string PrintRefusedText(const FormDataBlock& form, std::string_view place) {
  // The return code is taken by its field size. With an empty place, the last sentence is left out
  // altogether.
  return "Not printed: the claim on the form is not priced (return code " +
         PrintableCopy(std::string_view(form.rtc, sizeof form.rtc)) +
         "), and its worksheet would show another claim's payment. Correct the fields marked, then "
         "print again." + PlaceSentence("Nothing was written to the print file", place);
}

void HandlePrintEvent(ManagerState& state) {
  // Both buffers are reused by each PRINT, so two of these events must not run at once.
  static Worksheet sheet;  // the worksheet of the last PRINT
  static char text[kWorksheetTextMaxSize];
  // The members not named keep their defaults: the host's clock, PC_PRINT_FILE and
  // LastPrintJobReport.
  const PrintEnvironment env{
      .print_file_path = reinterpret_cast<const char*>(&state.print_file_path),
      .print_date = state.today.date,
  };
  const PrintOutcome outcome = RunPrintEvent(state.form, state.bill, env, sheet);
  // When the print routine was not called, the last report would be about an earlier job, so an
  // empty one is used.
  const PrintNotes notes{.job = outcome.print_called ? env.job_report() : PrintJobReport{},
                         .place = PrintFilePlace(env.print_file_path)};
  // If the open failed, the sheet still holds the worksheet of an earlier PRINT and must not be
  // shown.
  if (outcome.worksheet_built) {
    const std::size_t size = WorksheetText(sheet, text);
    dialog::PublishDocument(kPrintDocumentTitle, std::string_view(text, size));
  }
  // The time is the worksheet's own when there is one, otherwise the present time. The message
  // flag is set only if the form's message comes from this event: a result of -1, for example,
  // sets no printer message, so a 'Y' left on the form does not count. A queued job is not ok, yet
  // has no message either.
  dialog::EventOutcome said{
      .event = "PRINT",
      .at = TimeOfDayText(outcome.worksheet_built ? outcome.time : env.time_of_day()),
      .ok = outcome.stage == PrintStage::kPrinted,
      .text = PrintOutcomeText(outcome, state.form, notes) +
              (state.print_priced_first ? " The claim on the form was priced first." : ""),
      .message = outcome.stage != PrintStage::kPrinted && outcome.stage != PrintStage::kQueued &&
                 state.form.msg_flag[0] == 'Y' &&
                 (outcome.stage != PrintStage::kNotPrinted ||
                  (outcome.print_result >= 1 && outcome.print_result <= kPrinterStatusMax)),
      .document = outcome.worksheet_built,
  };
  dialog::PublishOutcome(said);
}

void PublishWorksheetPreview(const ManagerState& state) {
  // Separate from the buffers of HandlePrintEvent, so a preview does not replace the worksheet of
  // the last PRINT.
  static Worksheet sheet;
  static char text[kWorksheetTextMaxSize];
  char print_date[8];
  std::copy(state.today.date, state.today.date + 8, print_date);
  // Uses the same builder as a real PRINT, with the time of this moment, so a later PRINT can
  // differ in its time.
  BuildWorksheet(state.form, state.bill, print_date, LocalTimeOfDay(), sheet);
  const std::size_t size = WorksheetText(sheet, text);
  // Only the first size bytes belong to this preview; the rest of the buffer may be left from a
  // longer one.
  dialog::PublishPreview(kPrintDocumentTitle, std::string_view(text, size));
}

void HandlePrintRefused(const ManagerState& state) {
  // The members not named, such as message and document, keep their defaults. No worksheet exists
  // here, so the time is the present one.
  dialog::PublishOutcome({
      .event = "PRINT",
      .at = TimeOfDayText(LocalTimeOfDay()),
      .ok = false,
      .text = PrintRefusedText(
          state.form, PrintFilePlace(reinterpret_cast<const char*>(&state.print_file_path))),
  });
}

}  // namespace zk
