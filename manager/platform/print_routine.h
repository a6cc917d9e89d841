// PC_PRINT_FILE: prints a text file on the user's default printer.
//
// Parameters, as the manager passes them:
//  1. the file name: a 2-byte binary length, high byte first (1..26), then
//     that many characters of a name on drive "C:" (trailing spaces are
//     not part of it); 28 bytes in all;
//  2. the document title, 18 characters (trailing spaces dropped);
//  3. a flags value, 4 from the manager, and 4. a reserved value, 0: both
//     accepted and not used, since the print server decides the layout.
//
// The file goes to the print server (CUPS) as one job on the default
// destination (the user's lpoptions default, $LPDEST or $PRINTER, else the
// server's default), with the title as job name and document name, as
// plain text (text/plain) laid out 14 characters per inch and 8 lines per
// inch with half-inch margins, so a 100-character record fits across A4 or
// Letter and the 71 lines of the worksheet fit one page, with a banner
// line (SetPrintBanner) above them. The routine never
// asks for a password and never waits more than kPrintTimeoutSeconds for
// the server.
//
// Result: 0 when the server accepted the job, otherwise a code of the
// printer status table:
//   22 Bad parameter.              a null pointer or a length outside 1..26
//    5 Failed to open print file.  a name not on drive "C:", a file that
//                                  cannot be opened or read, or that is
//                                  not a regular file
//    9 No default printer found.   the server has no default destination
//    1 Could not open printer device.
//                                  the server cannot be reached; the printer
//                                  is gone, stopped or not responding
//                                  (service-unavailable, not-found, gone,
//                                  timeout, device-error, temporary-error,
//                                  printer-is-deactivated)
//    7 Print job aborted. No job sent to printer spool.
//                                  the server refused the job: not
//                                  authorised (not-authenticated,
//                                  not-authorized, forbidden, a password
//                                  would be needed), not accepting jobs,
//                                  busy, too many jobs, not possible, the
//                                  document format refused
//    6 Disk full while spooling file.
//                                  request-entity-too-large (HTTP 413)
//   11 Write failure.              the connection failed while sending
//   14 User aborted print job.     job-canceled
//   22 Bad parameter.              bad-request, attributes-or-values,
//                                  request-value, conflicting, charset,
//                                  uri-scheme, version or operation not
//                                  supported
//    4 Out of memory while printing.
//   23 Internal error.             internal-error and anything else
#ifndef ZK_MANAGER_PLATFORM_PRINT_ROUTINE_H_
#define ZK_MANAGER_PLATFORM_PRINT_ROUTINE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zk {

inline constexpr std::size_t kPrintFileNameMaxChars = 26;
inline constexpr std::size_t kPrintFileNameParamSize = 2 + kPrintFileNameMaxChars;
inline constexpr std::size_t kPrintTitleSize = 18;
inline constexpr int kPrintTimeoutSeconds = 30;

// A line printed above every file PC_PRINT_FILE prints from now on, then
// an empty line; empty (the default): nothing. The file itself is not
// changed. Characters other than printable ASCII print as '?'; the line is
// cut at kPrintBannerMaxChars.
inline constexpr std::size_t kPrintBannerMaxChars = 100;
void SetPrintBanner(std::string_view line);

// The banner set by SetPrintBanner, as it is printed (empty: none).
std::string PrintBanner();

// The layout every job is printed with: 100 columns and 71 lines fit A4
// and Letter. The PDF of a page (print_pdf.h) is laid out the same.
inline constexpr const char* kPrintLayoutOptions[][2] = {
    {"cpi", "14"},         {"lpi", "8"},          {"page-left", "36"},
    {"page-right", "36"},  {"page-top", "36"},    {"page-bottom", "36"},
};

// What the print server said of the job of the calling thread's last
// PC_PRINT_FILE call, as far as that call got: the destination's name, the
// job's number once accepted, and the printer's own state (from the
// destination's attributes when the job was sent). Texts are printable
// ASCII, at most kPrintReportMaxChars each.
inline constexpr std::size_t kPrintReportMaxChars = 127;
struct PrintJobReport {
  std::string printer;         // empty: no destination found
  int job_id = 0;              // 0: no job accepted
  bool printer_stopped = false;
  bool accepting_jobs = true;
  std::string state_message;   // the printer's state message, often why it stopped
};
PrintJobReport LastPrintJobReport();

// The printer status code for an IPP status of the print server (a value
// of ipp_status_t); 0 for the successful statuses.
int PrinterCodeOfIppStatus(int ipp_status);

}  // namespace zk

extern "C" int PC_PRINT_FILE(const char* name, const char* title, std::uint16_t flags,
                             std::uint16_t reserved);

#endif  // ZK_MANAGER_PLATFORM_PRINT_ROUTINE_H_
