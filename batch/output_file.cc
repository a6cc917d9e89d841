#include "batch/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace zk::batch {

namespace {

// The temporary files of the runs in progress, where a signal handler
// finds them: it may run on any thread at any time, so the paths are in
// fixed storage and a slot is armed only once its path is complete.
struct PendingFile {
  std::atomic<bool> armed{false};
  char path[PATH_MAX];
};
constexpr int kPendingSlots = 8;
PendingFile pending[kPendingSlots];
std::mutex pending_mu;  // taking and freeing slots (not the handler)

extern "C" void RemovePendingAndDie(int sig) {
  for (PendingFile& p : pending)
    if (p.armed.load(std::memory_order_acquire)) (void)::unlink(p.path);
  // The handler was installed to run once and not to block its signal:
  // the default action now ends the process as the signal would have.
  (void)::raise(sig);
}

// Every signal a user or the host may send whose default action ends the
// process: the terminal's and kill's, a broken pipe, the timers, a soft CPU
// limit, the program's own signals, a power failure, the real-time ones.
// The faults of a broken program (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGABRT, SIGSYS) are left to end it as they do, files and all;
// SIGXFSZ is ignored (below) and SIGKILL cannot be caught.
constexpr int kCleanupSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                                   SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,  SIGSTKFLT};

void CatchForCleanup(int sig) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = RemovePendingAndDie;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  (void)::sigaction(sig, &sa, nullptr);
}

}  // namespace

void CatchOutputSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : kCleanupSignals) CatchForCleanup(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) CatchForCleanup(sig);
    struct sigaction old {};
    if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) (void)::signal(SIGXFSZ, SIG_IGN);
  });
}

namespace {

int Arm(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  CatchOutputSignals();
  std::lock_guard lock(pending_mu);
  for (int i = 0; i < kPendingSlots; ++i) {
    PendingFile& p = pending[i];
    if (p.armed.load(std::memory_order_relaxed)) continue;
    std::memcpy(p.path, path.c_str(), path.size() + 1);
    p.armed.store(true, std::memory_order_release);
    return i;
  }
  return -1;  // more outputs at once than slots: removed on failures, not on signals
}

void Disarm(int slot) {
  if (slot < 0) return;
  std::lock_guard lock(pending_mu);
  pending[slot].armed.store(false, std::memory_order_release);
}

// Six characters from [A-Za-z0-9].
std::string RandomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No randomness to be had: the process, the time and a counter.
    static std::atomic<unsigned> counter{0};
    unsigned long long v = static_cast<unsigned long long>(::getpid()) * 1000003ULL +
                           static_cast<unsigned long long>(std::time(nullptr)) * 7919ULL + counter.fetch_add(1);
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(v);
      v = v * 6364136223846793005ULL + 1442695040888963407ULL;
      v ^= v >> 29;
    }
  }
  std::string s;
  for (unsigned char b : bytes) s += kChars[b % (sizeof kChars - 1)];
  return s;
}

// `target` as the first part of its temporary files' names: whole, or with
// its last component cut (at a character's start) so that the mark and the
// random characters still make a name the file system takes.
std::string TemporaryStem(const std::string& target) {
  constexpr std::size_t kAdded = sizeof kPartialMark - 1 + 6;
  static_assert(kAdded < NAME_MAX);
  const std::size_t slash = target.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (target.size() - base + kAdded <= NAME_MAX) return target;
  std::size_t cut = base + (NAME_MAX - kAdded);
  while (cut > base + 1 && (static_cast<unsigned char>(target[cut]) & 0xC0) == 0x80) --cut;  // UTF-8 continuation
  return target.substr(0, cut);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status Why(const std::string& what, int error) { return Status::Error(what + ": " + std::strerror(error)); }

}  // namespace

Status OutputFile::Resolve(const std::string& path) {
  path_ = path;
  if (path == "-") {
    is_stdout_ = true;
    name_ = "standard output";
    exists_ = ::fstat(STDOUT_FILENO, &st_) == 0;
    return Status::Ok();
  }
  name_ = "'" + path + "'";
  const std::string cannot = "cannot create " + name_;
  if (::stat(path.c_str(), &st_) == 0) {
    exists_ = true;
    if (S_ISDIR(st_.st_mode)) return Why(cannot, EISDIR);
    // A device or a pipe, or a descriptor's name (/dev/stdout,
    // /proc/self/fd/N): written as it stands.
    if (!S_ISREG(st_.st_mode) || path.starts_with("/dev/") || path.starts_with("/proc/")) return Status::Ok();
    // The file itself, through any links to it; a name that leads nowhere
    // a file can be renamed to is written as it stands too.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return Why(cannot, errno);
    struct stat real_st;
    if (::stat(real, &real_st) == 0 && real_st.st_dev == st_.st_dev && real_st.st_ino == st_.st_ino) target_ = real;
    std::free(real);
    return Status::Ok();
  }
  if (errno != ENOENT) return Why(cannot, errno);
  const std::string base = BaseOf(path);
  if (base.empty() || base == "." || base == "..") return Why(cannot, EISDIR);
  char* dir = ::realpath(DirectoryOf(path).c_str(), nullptr);
  if (dir == nullptr) return Why(cannot, errno);
  target_ = std::string(dir) + (std::strcmp(dir, "/") == 0 ? "" : "/") + base;
  std::free(dir);
  return Status::Ok();
}

bool OutputFile::IsFile(const struct stat& st) const {
  return exists_ && S_ISREG(st_.st_mode) && st_.st_dev == st.st_dev && st_.st_ino == st.st_ino;
}

bool OutputFile::IsSameAs(const OutputFile& other) const {
  if (exists_ && other.exists_) return other.IsFile(st_);
  return !target_.empty() && target_ == other.target_;
}

Status OutputFile::Open() {
  if (is_stdout_) {
    fd_ = STDOUT_FILENO;
    return Status::Ok();
  }
  if (!replaces()) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) return Why("cannot create " + name_, errno);
    owned_ = true;
    return Status::Ok();
  }
  // Private until it is put in place; then with the permissions the old
  // file had, or those a new file would get.
  const std::string stem = TemporaryStem(target_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = stem + kPartialMark + RandomSuffix();
    fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists_ ? 0600 : 0666);
    if (fd_ < 0 && errno == EEXIST) continue;
    if (fd_ < 0) return Why("cannot create a temporary file beside " + name_, errno);
    owned_ = true;
    temp_ = temp;
    pending_slot_ = Arm(temp_);
    if (exists_ && ::fchmod(fd_, st_.st_mode & 0777) != 0) {
      const int e = errno;
      Discard();
      return Why("cannot create " + name_, e);
    }
    return Status::Ok();
  }
  return Why("cannot create a temporary file beside " + name_, EEXIST);
}

Status OutputFile::Sync() {
  if (!owned_ || fd_ < 0) return Status::Ok();
  int error = 0;
  if (replaces() && ::fsync(fd_) != 0) error = errno;
  if (::close(fd_) != 0 && error == 0) error = errno;  // a write the system deferred
  fd_ = -1;
  owned_ = false;
  if (error == 0) return Status::Ok();
  Discard();
  return Why("cannot write " + name_, error);
}

Status OutputFile::Rename() {
  if (temp_.empty()) return Status::Ok();
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int e = errno;
    Discard();
    return Why("cannot put " + name_ + " in place", e);
  }
  temp_.clear();
  Disarm(pending_slot_);
  pending_slot_ = -1;
  // The new name is on the disk too.
  const int dir = ::open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return Status::Ok();
}

void OutputFile::Discard() {
  if (owned_ && fd_ >= 0) ::close(fd_);
  owned_ = false;
  fd_ = -1;
  if (!temp_.empty()) {
    (void)::unlink(temp_.c_str());
    temp_.clear();
  }
  Disarm(pending_slot_);
  pending_slot_ = -1;
}

}  // namespace zk::batch
