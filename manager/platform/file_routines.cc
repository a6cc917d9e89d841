/*
 * Creates directories and deletes files on drive "C:" and reports the result as a status code.
 * Both routines first have Resolve turn the drive path into a host path, then make their system
 * calls on it; StatusOfErrno translates a failure of those calls.
 */
#include "manager/platform/file_routines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "manager/platform/drive.h"

namespace zk {
namespace {

int StatusOfErrno(int error) {
  switch (error) {
    case EEXIST:
      return kFileExists;
    case ENOENT:
    case ENOTDIR:
      return kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kFileNoAccess;
    case EISDIR:
      return kFileIsDirectory;
    case ENAMETOOLONG:
      return kFileBadName;
    default:
      return kFileIoError;
  }
}

// Maps |path| and makes sure the drive's directory exists.
int Resolve(std::string_view path, std::filesystem::path& host) {
  const auto root = DriveCRoot();
  if (!root) return kFileNoDrive;
  const auto mapped = MapDrivePath(path, *root);
  // A refused path returns before the drive's directory is created, so it leaves nothing behind.
  if (!mapped) return kFileBadName;
  std::error_code ec;
  std::filesystem::create_directories(*root, ec);
  if (ec) return kFileNoDrive;
  host = *mapped;
  return kFileOk;
}

}  // namespace

int CBL_CREATE_DIR(std::string_view path) {
  std::filesystem::path host;
  if (int status = Resolve(path, host); status != kFileOk) return status;
  // Makes one level only: C:\A\B without C:\A gives kFileNotFound. C: alone gives kFileExists,
  // since Resolve has just made sure of it.
  if (::mkdir(host.c_str(), 0777) != 0) return StatusOfErrno(errno);
  return kFileOk;
}

int CBL_DELETE_FILE(std::string_view path) {
  std::filesystem::path host;
  if (int status = Resolve(path, host); status != kFileOk) return status;
  struct stat st;
  // lstat does not follow a symbolic link, so a link is itself deleted, even one that points to a
  // directory.
  if (::lstat(host.c_str(), &st) != 0) return StatusOfErrno(errno);
  if (S_ISDIR(st.st_mode)) return kFileIsDirectory;
  if (::unlink(host.c_str()) != 0) return StatusOfErrno(errno);
  return kFileOk;
}

}  // namespace zk
