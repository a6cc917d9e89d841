#include "manager/platform/print_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/write_all.h"

namespace zk {

FileStatus FileStatusOfErrno(int err, FileOp op) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return ExtendedStatus(9);
    case EACCES:
    case EPERM: return ExtendedStatus(37);
    case EROFS: return ExtendedStatus(30);
    case ENOSPC: return ExtendedStatus(28);
    case EDQUOT: return ExtendedStatus(7);
    case EFBIG: return ExtendedStatus(194);
    case EIO: return ExtendedStatus(24);
    case EISDIR: return ExtendedStatus(21);
    case ENAMETOOLONG: return ExtendedStatus(188);
    case ELOOP: return ExtendedStatus(4);
    case EINVAL: return ExtendedStatus(op == FileOp::kOpen ? 4 : 100);
    case EMFILE:
    case ENFILE: return ExtendedStatus(14);
    case ENOMEM: return ExtendedStatus(1);
    case EBUSY:
    case ETXTBSY:
    case EAGAIN: return ExtendedStatus(20);
    case ENXIO:
    case ENODEV: return ExtendedStatus(27);
    case EEXIST: return ExtendedStatus(36);
    case EBADF: return ExtendedStatus(34);
    case EPIPE: return ExtendedStatus(42);
    default: return kStatusIoError;
  }
}

PrintFile::~PrintFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The user's own, and not writable by everyone: in a directory anyone can
// write to, or in a file of another user's, they could read the worksheet
// or change what is printed. The work directory may be writable by the
// user's group, as CBL_CREATE_DIR makes it under a umask of 002 (a group of
// the user's own on most systems); the print file, made 0600, may not.
constexpr mode_t kDirectoryWritableByOthers = S_IWOTH;
constexpr mode_t kFileWritableByOthers = S_IWGRP | S_IWOTH;

bool OwnedByTheUser(const struct stat& st, mode_t writable_by_others) {
  return st.st_uid == ::geteuid() && (st.st_mode & writable_by_others) == 0;
}

// Opens the directory of |host_path| (a link to it is followed: the drive
// is the user's own directory) and leaves its file name in |name|.
int OpenParentDirectory(const char* host_path, const char*& name) {
  const char* slash = std::strrchr(host_path, '/');
  name = slash == nullptr ? host_path : slash + 1;
  char dir[PATH_MAX] = ".";
  if (slash == host_path) {
    std::strcpy(dir, "/");
  } else if (slash != nullptr) {
    const auto size = static_cast<std::size_t>(slash - host_path);
    if (size >= sizeof dir) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(dir, host_path, size);
    dir[size] = '\0';
  }
  int fd;
  do {
    fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

FileStatus PrintFile::OpenOutput(const char* host_path) {
  if (fd_ >= 0) return kStatusAlreadyOpen;
  if (host_path == nullptr || host_path[0] == '\0') return ExtendedStatus(10);  // no name
  const char* name = nullptr;
  const int dir = OpenParentDirectory(host_path, name);
  if (dir < 0) return FileStatusOfErrno(errno, FileOp::kOpen);
  struct stat dir_st;
  if (::fstat(dir, &dir_st) != 0) {
    const int err = errno;
    ::close(dir);
    return FileStatusOfErrno(err, FileOp::kOpen);
  }
  if (!OwnedByTheUser(dir_st, kDirectoryWritableByOthers)) {
    ::close(dir);
    return kStatusCannotOpen;
  }
  // O_NOFOLLOW: a link planted in the file's place is never followed.
  // O_NONBLOCK: a pipe without a reader fails at once instead of waiting.
  // No O_TRUNC: what is there is looked at first, and cut only when it is
  // the print file itself.
  int fd;
  do {
    fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    struct stat link;
    const bool is_link = err == ELOOP && ::fstatat(dir, name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(link.st_mode);
    ::close(dir);
    return is_link ? kStatusCannotOpen : FileStatusOfErrno(err, FileOp::kOpen);
  }
  ::close(dir);
  const auto fail = [fd](FileStatus status) {
    ::close(fd);
    return status;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(FileStatusOfErrno(errno, FileOp::kOpen));
  if (!S_ISREG(st.st_mode)) return fail(ExtendedStatus(5));
  // A second name for the same file (a hard link planted in a shared
  // directory) would be cut too; a file of another user's, or one others
  // may write to (and so may hold open), would hand them the worksheet.
  if (st.st_nlink > 1 || !OwnedByTheUser(st, kFileWritableByOthers)) return fail(kStatusCannotOpen);
  // The worksheet holds a patient's data: readable by its owner only, also
  // when an earlier version left the file readable by others.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
    return fail(FileStatusOfErrno(errno, FileOp::kOpen));
  int truncated;
  do {
    truncated = ::ftruncate(fd, 0);
  } while (truncated != 0 && errno == EINTR);
  if (truncated != 0) return fail(FileStatusOfErrno(errno, FileOp::kOpen));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail(FileStatusOfErrno(errno, FileOp::kOpen));
  fd_ = fd;
  return kStatusOk;
}

FileStatus PrintFile::WriteAfterAdvancing(const char* record, std::size_t len,
                                          int advance_lines) {
  if (fd_ < 0) return kStatusNotOpenOnWrite;
  if (record == nullptr || len != kPrintRecordSize || advance_lines < 1 ||
      advance_lines > kPrintMaxAdvanceLines)
    return kStatusBoundary;
  char line[kPrintMaxAdvanceLines - 1 + kPrintRecordSize + 1];
  std::size_t n = 0;
  for (int i = 1; i < advance_lines; ++i) line[n++] = '\n';
  std::memcpy(line + n, record, kPrintRecordSize);
  n += kPrintRecordSize;
  line[n++] = '\n';
  if (const int err = WriteAll(fd_, line, n)) return FileStatusOfErrno(err, FileOp::kWrite);
  return kStatusOk;
}

FileStatus PrintFile::Close() {
  if (fd_ < 0) return kStatusNotOpenOnClose;
  const int fd = fd_;
  fd_ = -1;
  FileStatus status = kStatusOk;
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)  // EINVAL, EROFS: no syncing here
    status = FileStatusOfErrno(errno, FileOp::kClose);
  // close() is not retried on EINTR: the descriptor is released either way.
  if (::close(fd) != 0 && errno != EINTR && status.ok())
    status = FileStatusOfErrno(errno, FileOp::kClose);
  return status;
}

}  // namespace zk
