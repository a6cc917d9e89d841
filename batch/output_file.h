// Where an output of a batch run goes, and how it is put in place.
//
// A named regular file -- one that exists, or a name not yet taken -- is
// never written in place: the run writes "<name>.partial-XXXXXX" beside
// it (same directory, so the same file system; a name too long for that
// is cut short first, at a character's start) and, once the run has
// completed, syncs it to the disk and renames it over the name. Until
// then the name keeps what it held before (or stays absent), whatever
// happens to the run; two runs writing the same name each write their own
// file and the last one to finish wins whole. A run that fails for any
// reason it sees -- a write or read error, a full disk, a file-size limit,
// an exception -- or that is ended by a signal a user or the host sends
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGUSR1, SIGUSR2, SIGPOLL, SIGPWR, SIGSTKFLT, the real-time
// ones) removes its temporary file; only a run killed outright (SIGKILL,
// a crash of the machine) or ended by a fault of its own (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS) leaves it behind, plainly
// named as partial. A link to a regular file is followed: the file it
// names is replaced and the link stays. The new file gets the old one's
// permission bits, or 0666 less the umask for a new name. (A file with
// other hard links is replaced by a new one: the other names keep the old
// contents.)
//
// Anything else is written as it stands: standard output ("-"), a device
// (/dev/null), a named pipe, any name under /dev or /proc (/dev/stdout,
// /proc/self/fd/N: a descriptor handed over). Those cannot be put in place whole: a reader
// sees the lines as they are written, and a run that fails leaves what it
// wrote.
#ifndef ZK_BATCH_OUTPUT_FILE_H_
#define ZK_BATCH_OUTPUT_FILE_H_

#include <sys/stat.h>

#include <string>

#include "base/status.h"

namespace zk::batch {

// The name of a temporary file of `path` has this between the name and
// six random characters.
inline constexpr char kPartialMark[] = ".partial-";

// Installs, once, handlers that remove the temporary files of the runs in
// progress for the signals named above whose action is still the default
// (one the program ignores stays ignored), and ignores SIGXFSZ: a
// file-size limit is then a failed write (EFBIG), which the run reports
// with its line and cleans up after, and not a signal that ends it.
void CatchOutputSignals();

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Discard(); }

  // Finds out where `path` ("-": standard output) leads, creating nothing.
  // Returns the reason when it cannot be written there.
  Status Resolve(const std::string& path);

  // Whether the output is the regular file of `st` (standard output as it
  // was handed over, the file of the name as it is now), or the regular
  // file or the name of `other`.
  bool IsFile(const struct stat& st) const;
  bool IsSameAs(const OutputFile& other) const;

  // Creates the temporary file (or opens the device, takes standard
  // output). Returns the reason on failure.
  Status Open();

  // After a completed run: syncs and closes the temporary file and renames
  // it over the name. Returns the reason on failure (the file is then
  // removed). For an output written as it stands, closes what was opened.
  Status Sync();
  Status Rename();

  // Removes the temporary file, if any.
  void Discard();

  int fd() const { return fd_; }
  bool is_stdout() const { return is_stdout_; }
  bool replaces() const { return !target_.empty(); }  // written under a temporary name
  const std::string& name() const { return name_; }   // for messages: 'path' or standard output
  const std::string& temp_path() const { return temp_; }

 private:
  std::string path_;
  std::string name_;
  std::string target_;     // the file renamed over ("" : written as it stands)
  std::string temp_;       // the temporary file while it exists
  bool exists_ = false;    // the name leads to a file now (st_)
  struct stat st_ {};
  bool is_stdout_ = false;
  int fd_ = -1;
  bool owned_ = false;     // fd_ is ours to close
  int pending_slot_ = -1;  // where the signal handlers find temp_
};

}  // namespace zk::batch

#endif  // ZK_BATCH_OUTPUT_FILE_H_
