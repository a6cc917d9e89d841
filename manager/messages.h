// The manager's three message tables and the two steps that turn a file
// status or a print routine result into the message fields of the form
// (FORM-MSG-FILE, -CODE, -TEXT, -FLAG).
//
// FILE-STATUS-TABLE: 28 slots of 60 characters (status, space, text), 25
// used; the blank slots match no status. EXTENDED-STATUS-TABLE: 74 slots of
// 73 characters (three-digit code, space, text) for the extended statuses
// '9' + binary error number. PRINTER-STATUS-TABLE: 25 slots of 83
// characters (two-digit code, space, text) for the results 0..24 of
// PC_PRINT_FILE. The texts are the system's own and kept as they are.
#ifndef ZK_MANAGER_MESSAGES_H_
#define ZK_MANAGER_MESSAGES_H_

#include <cstddef>
#include <string_view>

#include "manager/form_block.h"
#include "manager/platform/print_file.h"

namespace zk {

inline constexpr std::size_t kFileStatusSlotCount = 28;
inline constexpr std::size_t kFileStatusSlotSize = 60;
inline constexpr std::size_t kExtendedStatusSlotCount = 74;
inline constexpr std::size_t kExtendedStatusSlotSize = 73;
inline constexpr std::size_t kPrinterStatusSlotCount = 25;
inline constexpr std::size_t kPrinterStatusSlotSize = 83;

inline constexpr int kPrinterStatusMax = 24;

// Table texts; empty when the table has no such entry.
std::string_view FileStatusText(const char (&status)[2]);
std::string_view ExtendedStatusText(int number);  // 0..255
std::string_view PrinterStatusText(int code);     // 0..24

// File-status message for a status of the print file (called when its
// first character is above '0'):
//  - FORM-MSG-FILE := "Print File".
//  - '9' + number N: FORM-MSG-CODE := the last two digits of N; the text of
//    N in EXTENDED-STATUS-TABLE, or "A run-time error has occured." when
//    the table has no N.
//  - any other status, "34" included: FORM-MSG-CODE := the status; its text
//    in FILE-STATUS-TABLE, or "An error has occured in this file.".
//  - FORM-MSG-FLAG := 'Y'.
void ShowFileStatusMessage(FormDataBlock& form, FileStatus status);

// Print-failure message for a result of PC_PRINT_FILE: for 1..24,
// FORM-MSG-CODE := the result as two digits, FORM-MSG-TEXT := its text cut
// to 69 characters, FORM-MSG-FLAG := 'Y', FORM-MSG-FILE unchanged. Any
// other result (0: printed; negative or above 24) shows nothing.
// Returns whether a message was shown.
bool ShowPrintFailureMessage(FormDataBlock& form, int result);

}  // namespace zk

#endif  // ZK_MANAGER_MESSAGES_H_
