/*
 * Looks up status numbers in three constant tables and writes the code, text and flag into
 * fixed-width form fields. The lookups answer with an empty view when a table has no entry. The
 * file-status writer then falls back to a general text, while the print writer refuses results
 * outside 1 to 24 and needs no fallback. Table sizes, text widths and code order are checked at
 * compile time, so a table edit that breaks one of them does not build.
 */
#include "manager/messages.h"

#include <cstring>

namespace zk {
namespace {

// The text points at a string literal, which lives as long as the program, so the views handed out
// by the lookups do not expire.
struct TableEntry {
  int code;
  std::string_view text;
};

// clang-format off
constexpr TableEntry kFileStatusTable[] = {
    {0, "Successful file operation."},
    {2, "Record found."},
    {4, "The length of the record being processed is invalid."},
    {5, "The referenced optional file is not present."},
    {7, "This sequential file is a non-reel/unit medium."},
    {10, "There is no next logical record, end of file."},
    {14, "This relative file contains an invalid record number."},
    {21, "This sequential file has encountered a sequence error ."},
    {22, "This indexed file has encountered a duplicate key."},
    {23, "The record trying to be accessed is not found."},
    {24, "This file has encountered a write boundary violation  ."},
    {30, "An I/O error has been encountered."},
    {34, "The I/O statement failed because of a boundary violation."},
    {35, "File cannot be opened because it does not exist."},
    {37, "File cannot be opened with the specified open mode."},
    {38, "This file has been locked and cannot be opened."},
    {39, "File attributes conflict with file description."},
    {41, "Attempt made to open this already opened file."},
    {42, "Attempt made to close this already closed file."},
    {43, "Record cannot be deleted or rewritten without being read."},
    {44, "Boundary violation exists - possibly on a write/rewrite."},
    {46, "Sequential read: there is no next record to be read."},
    {47, "Read or start attempted on this unopened file."},
    {48, "Write attempted on this unopened file."},
    {49, "Delete or rewrite attempted on this unopened file."},
};
// The code comes from a single byte, so an entry above 255 could never be reached from a file
// status. Only two digits are displayed: 13 and 213 both show "13", and the text alone tells them
// apart.
constexpr TableEntry kExtendedStatusTable[] = {
    {1, "Insufficient buffer space - could be out of memory."},
    {2, "File not open when access tried."},
    {3, "Serial mode error."},
    {4, "Illegal file name."},
    {5, "Illegal device specified."},
    {6, "Attempt to write to a file opened for input."},
    {7, "Disk space exausted."},
    {8, "Attempt to input from a file opened for output."},
    {9, "No room in directory or directory does not exist."},
    {10, "File name not supplied."},
    {12, "Attempt to open a file which is already open."},
    {13, "File not found."},
    {14, "Too many files open simultaneously."},
    {15, "Too many indexed files open."},
    {16, "Too may device files open."},
    {17, "Record error: probably zero length."},
    {18, "Read part record error: EOF before EOR or file open in wrong mode."},
    {19, "Rewrite error: open mode or access mode."},
    {20, "Device or resource busy."},
    {21, "File is a directory."},
    {22, "Illegal or impossible access mode for open."},
    {23, "Illegal or impossible access mode for close."},
    {24, "Disk I/O error."},
    {25, "Operating system data error."},
    {26, "Block I/O error."},
    {27, "Device not available."},
    {28, "No space on device."},
    {29, "Attempt to delete open file."},
    {30, "File system is read only."},
    {31, "Not owner of file."},
    {32, "Too many indexed files, or no such process."},
    {33, "Physical I/O error."},
    {34, "Incorrect mode or file descriptor."},
    {35, "Attempt to access a file with incorrect permission."},
    {36, "File already exists."},
    {37, "File access denied."},
    {38, "Disk not compatible."},
    {39, "File not compatible."},
    {40, "Language initialization not set up correctly."},
    {41, "Corrupt index file."},
    {42, "Attempt to write on broken pipe."},
    {43, "File information missing for indexed file."},
    {45, "Attempt to open an NLS file using an incompatible program."},
    {47, "Indexed structure overflow, maximum number of duplicate keys reached."},
    {65, "File locked."},
    {66, "Attempt to add duplicate record key to indexed file."},
    {68, "Record locked."},
    {69, "Illegal argument to ISAM module."},
    {70, "Too many indexed files open."},
    {71, "Bad indexed file format."},
    {72, "End of indexed file."},
    {99, "Invalid sort operation."},
    {100, "Invalid file operation."},
    {104, "Null file name used in a file operation."},
    {105, "Memory allocation error."},
    {138, "File closed with lock - cannot be opened."},
    {139, "Record length or key data inconsistency."},
    {141, "File already open - cannot be opened."},
    {142, "File not open - cannot be closed."},
    {143, "Rewrite/Delete in sequential mode not preceded by successful read."},
    {146, "No current record defined for sequential read."},
    {147, "Wrong open mode or access mode for read/start."},
    {148, "Wrong open mode or access mode for write."},
    {149, "Wrong open mode or access mode for rewrite/delete."},
    {161, "File header not found."},
    {173, "Called program not found."},
    {188, "File name too large."},
    {194, "File size too large."},
    {195, "Delete/rewrite not preceded by a read."},
    {196, "Record number too large in relative or indexed file."},
    {210, "File is closed with lock."},
    {213, "Too many locks."},
    {218, "Malformed multiple reel/unit file."},
    {219, "Operating system shared file limit exceeded."},
};
// The reserved entries keep the codes free of gaps, which ShowPrintFailureMessage relies on. Entry
// 0 can be looked up but is never shown as a failure.
constexpr TableEntry kPrinterStatusTable[] = {
    {0, "Success."},
    {1, "Could not open printer device."},
    {2, "Invalid printer control code specified."},
    {3, "No printer device associated with specified handle."},
    {4, "Out of memory while printing."},
    {5, "Failed to open print file."},
    {6, "Disk full while spooling file."},
    {7, "Print job aborted. No job sent to printer spool."},
    {8, "Printer information structure badly constructed."},
    {9, "No default printer found."},
    {10, "Error attempting to display dialog."},
    {11, "Write failure."},
    {12, "No fonts found usable with this printer."},
    {13, "The font requested does not exist."},
    {14, "User aborted print job."},
    {15, "Reserved."},
    {16, "Reserved."},
    {17, "Reserved."},
    {18, "Failed to load bitmap."},
    {19, "Invalid bitmap id."},
    {20, "Failed to free bitmap."},
    {21, "Failed to print bitmap."},
    {22, "Bad parameter."},
    {23, "Internal error."},
    {24, "User pressed Cancel on the printer setup dialog or on the font selection dialog."},
};
// clang-format on

constexpr std::size_t kFileStatusTextSize = kFileStatusSlotSize - 3;
// The 4 is the three-digit code and its space: 73 - 4 = 69, the same as the message field.
constexpr std::size_t kExtendedStatusTextSize = kExtendedStatusSlotSize - 4;
// 83 - 3 = 80, which is 11 more than the message field holds.
constexpr std::size_t kPrinterStatusTextSize = kPrinterStatusSlotSize - 3;
constexpr std::size_t kMsgTextSize = sizeof(FormDataBlock::msg_text);

// Empty texts are rejected too, because Find signals a missing entry with an empty view and such
// an entry would look absent.
template <std::size_t N>
constexpr bool TextsFit(const TableEntry (&table)[N], std::size_t width) {
  for (const TableEntry& e : table)
    if (e.text.empty() || e.text.size() > width) return false;
  return true;
}

// The comparison is strict, so a repeated code fails as well; the first match in Find is thus the
// only one.
template <std::size_t N>
constexpr bool CodesAscend(const TableEntry (&table)[N]) {
  for (std::size_t i = 1; i < N; ++i)
    if (table[i - 1].code >= table[i].code) return false;
  return true;
}

// The three unused slots are not stored as entries, so the size is compared with 25 and not with
// the slot count.
static_assert(std::size(kFileStatusTable) == 25 && 25 <= kFileStatusSlotCount);
// This table and the printer table fill their slots, so adding an entry means raising the slot
// count with it.
static_assert(std::size(kExtendedStatusTable) == kExtendedStatusSlotCount);
static_assert(std::size(kPrinterStatusTable) == kPrinterStatusSlotCount);
static_assert(TextsFit(kFileStatusTable, kFileStatusTextSize));
static_assert(TextsFit(kExtendedStatusTable, kExtendedStatusTextSize));
static_assert(TextsFit(kPrinterStatusTable, kPrinterStatusTextSize));
static_assert(CodesAscend(kFileStatusTable) && CodesAscend(kExtendedStatusTable) &&
              CodesAscend(kPrinterStatusTable));
// Together with the strict order, a first code of 0 and 25 entries, this proves that the codes run
// from 0 to 24 without a gap.
static_assert(kPrinterStatusTable[kPrinterStatusMax].code == kPrinterStatusMax);
// A file-status or extended text fits the message field whole; only the
// printer texts are cut.
static_assert(kFileStatusTextSize <= kMsgTextSize && kExtendedStatusTextSize == kMsgTextSize);

// Scans from the front and compares codes, so it does not depend on the order. The code need not
// be in range: an unknown or negative one simply finds nothing.
template <std::size_t N>
std::string_view Find(const TableEntry (&table)[N], int code) {
  for (const TableEntry& e : table)
    if (e.code == code) return e.text;
  return {};
}

// Writes all 69 characters, so nothing of a longer earlier message remains: "File not found."
// takes 15 and is followed by 54 blanks. A text of 69 gets no padding, and a longer one is cut.
void SetMsgText(FormDataBlock& form, std::string_view text) {
  const std::size_t n = text.size() < kMsgTextSize ? text.size() : kMsgTextSize;
  std::memcpy(form.msg_text, text.data(), n);
  std::memset(form.msg_text + n, ' ', kMsgTextSize - n);
}

// Expects 0 to 99 and keeps the leading zero: 7 becomes "07". A negative value would not give
// digits; the callers pass a byte modulo 100 or a result from 1 to 24.
void SetMsgCode(FormDataBlock& form, int two_digits) {
  form.msg_code[0] = static_cast<char>('0' + two_digits / 10 % 10);
  form.msg_code[1] = static_cast<char>('0' + two_digits % 10);
}

}  // namespace

std::string_view FileStatusText(const char (&status)[2]) {
  // Both characters must be digits before they are used as numbers. Without this, '2' followed by
  // ':' would count as 20 + 10 = 30 and return the text of status 30.
  if (status[0] < '0' || status[0] > '9' || status[1] < '0' || status[1] > '9') return {};
  return Find(kFileStatusTable, (status[0] - '0') * 10 + (status[1] - '0'));
}

std::string_view ExtendedStatusText(int number) { return Find(kExtendedStatusTable, number); }

std::string_view PrinterStatusText(int code) { return Find(kPrinterStatusTable, code); }

// Does not test for success: "00" would show "Successful file operation." with the flag set. The
// caller has to keep statuses that begin with '0' away.
void ShowFileStatusMessage(FormDataBlock& form, FileStatus status) {
  static constexpr char kPrintFile[] = "Print File   ";
  // Ten letters and three blanks make 13. The check ensures that the copy fills the field and
  // leaves out only the literal's terminator.
  static_assert(sizeof kPrintFile - 1 == sizeof form.msg_file);
  std::memcpy(form.msg_file, kPrintFile, sizeof form.msg_file);
  // After a '9' the second byte is a binary number, not a digit, so it needs its own table and
  // cannot be copied to the form as it is.
  if (status.code[0] == '9') {
    // Where char is signed, 219 would otherwise read as -37, miss its table entry and spoil the
    // digits.
    const int number = static_cast<unsigned char>(status.code[1]);
    const std::string_view text = ExtendedStatusText(number);
    // The lookup uses the full number and only the display is shortened: 161 finds its own text
    // but shows "61".
    SetMsgCode(form, number % 100);
    SetMsgText(form, text.empty() ? "A run-time error has occured." : text);
  } else {
    const std::string_view text = FileStatusText(status.code);
    // Copied unchanged, even when the bytes are not digits; the text then falls back to the
    // general one.
    std::memcpy(form.msg_code, status.code, sizeof form.msg_code);
    SetMsgText(form, text.empty() ? "An error has occured in this file." : text);
  }
  form.msg_flag[0] = 'Y';
}

bool ShowPrintFailureMessage(FormDataBlock& form, int result) {
  // Returns before the form is touched, so an earlier message and its flag stay as they were.
  if (result < 1 || result > kPrinterStatusMax) return false;
  SetMsgCode(form, result);
  // The range check guarantees a table text here. Result 24 has 80 characters and loses its last
  // 11 in the field.
  SetMsgText(form, PrinterStatusText(result));
  form.msg_flag[0] = 'Y';
  return true;
}

}  // namespace zk
