// The run time's file routines the manager calls by name: create a
// directory and delete a file, each by a drive path (manager/platform/drive.h)
// and each returning a status.
#ifndef ZK_MANAGER_PLATFORM_FILE_ROUTINES_H_
#define ZK_MANAGER_PLATFORM_FILE_ROUTINES_H_

#include <string_view>

namespace zk {

// Statuses of the file routines.
inline constexpr int kFileOk = 0;
inline constexpr int kFileBadName = 1;     // the path was refused (drive.h)
inline constexpr int kFileExists = 2;      // CBL_CREATE_DIR: the name already exists
inline constexpr int kFileNotFound = 3;    // no such file or directory on the way
inline constexpr int kFileNoAccess = 4;    // permission denied, read-only file system
inline constexpr int kFileIsDirectory = 5; // CBL_DELETE_FILE: the name is a directory
inline constexpr int kFileNoDrive = 6;     // drive "C:" has no host directory
inline constexpr int kFileIoError = 7;     // any other failure

// Creates the directory |path|. Its parent must exist, except the drive's
// own directory, which is created first when missing.
int CBL_CREATE_DIR(std::string_view path);

// Deletes the file |path| (a symbolic link itself, never its target).
int CBL_DELETE_FILE(std::string_view path);

}  // namespace zk

#endif  // ZK_MANAGER_PLATFORM_FILE_ROUTINES_H_
