// The PRINT event: writes the worksheet of the claim on the form to the
// print file and prints it.
//
//  1. Open the print file named by PRINT-FILE-PATH for output.
//  2. Read the time of day and build the worksheet.
//  3. Write the 50 records.
//  4. Close the file.
//  5. Print it with the print routine; a result of 1..24 shows the
//     printer's message.
// The status of the open, of each write and of the close is stored; a
// status that does not begin with '0' shows the file-status message for
// "Print File" and ends the event: nothing is printed. A status that
// begins with '0' is a success and the event goes on. The print file is
// left in place whatever happens; EXIT deletes it.
//
// A failed write ends the event like a failed open or close: a worksheet
// cut short (a full disk) is never printed as if it were whole, and the
// file's message stays on the form instead of being covered by the
// printer's.
#ifndef ZK_MANAGER_PRINT_EVENT_H_
#define ZK_MANAGER_PRINT_EVENT_H_

#include <cstdint>
#include <string>

#include "manager/form_block.h"
#include "manager/manager_state.h"
#include "manager/platform/print_routine.h"
#include "manager/platform/print_file.h"
#include "manager/worksheet.h"
#include "pricing/records.h"

namespace zk {

// The document title handed to the print routine.
inline constexpr char kPrintDocumentTitle[] = "PPS PAYMENT REPORT";
static_assert(sizeof kPrintDocumentTitle - 1 == kPrintTitleSize);
inline constexpr std::uint16_t kPrintFlags = 4;

static_assert(kPrintRecordSize == kWorksheetRecordSize);
static_assert(kPrintMaxAdvanceLines == kWorksheetMaxAdvanceLines);

using PrintRoutine = int (*)(const char* name, const char* title, std::uint16_t flags,
                             std::uint16_t reserved);
using TimeOfDayReader = TimeOfDay (*)();
using PrintJobReporter = PrintJobReport (*)();

// The local time of day of this host.
TimeOfDay LocalTimeOfDay();

struct PrintEnvironment {
  const char* print_file_path;  // PRINT-FILE-PATH: 2-byte length, then the name (28 bytes)
  const char* print_date;       // the date read at start-up, CCYYMMDD (8 bytes)
  TimeOfDayReader time_of_day = LocalTimeOfDay;
  PrintRoutine print_routine = PC_PRINT_FILE;
  PrintJobReporter job_report = LastPrintJobReport;  // what the print routine's server said
};

// Where the event ended.
enum class PrintStage : std::uint8_t {
  kOpenFailed,    // the print file could not be opened: nothing written
  kWriteFailed,   // a record could not be written: the file is incomplete
  kCloseFailed,   // the file was written but could not be closed
  kNotPrinted,    // the file was written; the print routine did not print it
  kQueued,        // the print routine took the file; its printer is stopped
  kPrinted,       // the print routine took the file
};

// What the event did, for the page, the caller's log and the tests.
struct PrintOutcome {
  PrintStage stage = PrintStage::kOpenFailed;
  FileStatus open_status{{' ', ' '}};
  FileStatus close_status{{' ', ' '}};
  int failed_writes = 0;          // 0, or 1: writing ends at the first failure
  int records_written = 0;        // records written before the event ended
  bool worksheet_built = false;   // `sheet` holds this event's worksheet
  bool print_called = false;
  int print_result = 0;           // the print routine's result, when called
  TimeOfDay time{0, 0};           // the time of day the worksheet shows, once built
  bool printer_stopped = false;   // the print server said the job's printer is stopped
};

// What a person needs beside the outcome to act on it: what the print
// server said of the job, and where the print file is (its name on drive
// "C:" and its host file; empty: not said).
struct PrintNotes {
  PrintJobReport job;
  std::string place;
};

// Where the print file of PRINT-FILE-PATH is: its name on drive "C:" and
// its host file, when the drive has one.
// REQUIRES: print_file_path points to 28 bytes.
std::string PrintFilePlace(const char* print_file_path);

// What the event did, in words, for the person at the form: printed, or
// not printed and why (with the form's message, when the event set one).
std::string PrintOutcomeText(const PrintOutcome& outcome, const FormDataBlock& form,
                             const PrintNotes& notes = {});

// PRINT of a claim that is not priced: why nothing was printed, with the
// return code on the form and where the print file is.
std::string PrintRefusedText(const FormDataBlock& form, std::string_view place);

// "3:58 P.M.": a time of day as the worksheet's header shows it.
std::string TimeOfDayText(TimeOfDay time);

// Runs the PRINT event on the form and the claim record. `sheet` receives
// the worksheet as written to the file (the form shows it in the browser).
// REQUIRES: env.print_file_path and env.print_date point to 28 and 8 bytes.
PrintOutcome RunPrintEvent(FormDataBlock& form, const BillRecord& bill,
                           const PrintEnvironment& env, Worksheet& sheet);

// The PRINT event of the dialog loop, with the form as the user left it:
// runs RunPrintEvent on the program's own environment and, once the
// worksheet is built, shows it beside the form.
void HandlePrintEvent(ManagerState& state);

// After a priced claim: offers the page the worksheet a PRINT would make
// now, as a PDF, without writing the print file or printing.
void PublishWorksheetPreview(const ManagerState& state);

// PRINT of a claim that could not be priced: tells the page why nothing
// was printed.
void HandlePrintRefused(const ManagerState& state);

}  // namespace zk

#endif  // ZK_MANAGER_PRINT_EVENT_H_
