// The print file: a sequential text file of 100-character records, each
// written after advancing 1 to 3 lines, that reports every operation with
// a two-character file status.
//
// Line ends: the file holds the lines as they print. A record written
// after advancing N lines is preceded by N-1 empty lines and ended by one
// "\n", so it starts N lines below the record before it (the first record
// of the file counts from a line above the top). Trailing spaces are kept:
// every record line is exactly 100 characters.
//
// File statuses (first character '0': success):
//   "00" done
//   "41" open of a file that is already open
//   "42" close of a file that is not open
//   "44" a record of another length than 100, or an advance out of 1..3
//   "48" write on a file that is not open
//   "30" an operating-system error without a closer status
//   "37" a print file refused on open: a symbolic link, or a file with
//        more than one name (a hard link), in the print file's place; a
//        file or a directory of the file that is another user's; a
//        directory everyone may write to; a file the group or others may
//        write to
//   '9' and a binary error number, for the operating-system errors below
//   (the number is a code of the extended status table):
//
//   errno                    status    extended text
//   ENOENT, ENOTDIR          9 / 009   No room in directory or directory does not exist.
//   EACCES, EPERM            9 / 037   File access denied.
//   EROFS                    9 / 030   File system is read only.
//   ENOSPC                   9 / 028   No space on device.
//   EDQUOT                   9 / 007   Disk space exausted.
//   EFBIG                    9 / 194   File size too large.
//   EIO                      9 / 024   Disk I/O error.
//   EISDIR                   9 / 021   File is a directory.
//   ENAMETOOLONG             9 / 188   File name too large.
//   ELOOP, EINVAL on open    9 / 004   Illegal file name.
//   EINVAL on write, close   9 / 100   Invalid file operation.
//   EMFILE, ENFILE           9 / 014   Too many files open simultaneously.
//   ENOMEM                   9 / 001   Insufficient buffer space - could be out of memory.
//   EBUSY, ETXTBSY, EAGAIN   9 / 020   Device or resource busy.
//   ENXIO, ENODEV            9 / 027   Device not available.
//   EEXIST                   9 / 036   File already exists.
//   EBADF                    9 / 034   Incorrect mode or file descriptor.
//   EPIPE                    9 / 042   Attempt to write on broken pipe.
//   an empty name            9 / 010   File name not supplied.
//   a path that is not a regular file (a pipe, a device)
//                            9 / 005   Illegal device specified.
//   any other errno          "30"      An I/O error has been encountered.
//
// Writes are unbuffered (one system call per record, retried on
// interruption and partial writes), so a failing write reports its own
// status; Close() flushes the file to the device first, so an error the
// device reports late still reaches the close status.
#ifndef ZK_MANAGER_PLATFORM_PRINT_FILE_H_
#define ZK_MANAGER_PLATFORM_PRINT_FILE_H_

#include <cstddef>
#include <cstdint>

namespace zk {

inline constexpr std::size_t kPrintRecordSize = 100;
inline constexpr int kPrintMaxAdvanceLines = 3;

struct FileStatus {
  char code[2];  // two characters; after '9' the second is a binary number

  bool ok() const { return code[0] == '0'; }
  bool operator==(const FileStatus&) const = default;
};

inline constexpr FileStatus kStatusOk{{'0', '0'}};
inline constexpr FileStatus kStatusIoError{{'3', '0'}};
inline constexpr FileStatus kStatusCannotOpen{{'3', '7'}};
inline constexpr FileStatus kStatusAlreadyOpen{{'4', '1'}};
inline constexpr FileStatus kStatusNotOpenOnClose{{'4', '2'}};
inline constexpr FileStatus kStatusBoundary{{'4', '4'}};
inline constexpr FileStatus kStatusNotOpenOnWrite{{'4', '8'}};

constexpr FileStatus ExtendedStatus(std::uint8_t number) {
  return FileStatus{{'9', static_cast<char>(number)}};
}

enum class FileOp : std::uint8_t { kOpen, kWrite, kClose };

// The status of an operating-system error in an operation (table above).
FileStatus FileStatusOfErrno(int err, FileOp op);

class PrintFile {
 public:
  PrintFile() = default;
  PrintFile(const PrintFile&) = delete;
  PrintFile& operator=(const PrintFile&) = delete;
  ~PrintFile();  // closes a file still open, ignoring its status

  // Opens `host_path` for output, replacing what it held. The file is
  // created with mode 0600 less the umask (an existing file of the user's
  // is set to 0600); a link in its place is refused and never followed,
  // and anything but a regular file is refused before it is cut. The file
  // and its directory must be the user's, and writable by the user alone.
  // Never blocks on a pipe without a reader.
  FileStatus OpenOutput(const char* host_path);

  // Writes one record of kPrintRecordSize characters after advancing
  // `advance_lines` (1..kPrintMaxAdvanceLines) lines.
  FileStatus WriteAfterAdvancing(const char* record, std::size_t len, int advance_lines);

  // Flushes the file to its device and closes it. The file counts as
  // closed afterwards whatever the status.
  FileStatus Close();

  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace zk

#endif  // ZK_MANAGER_PLATFORM_PRINT_FILE_H_
