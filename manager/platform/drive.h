// Drive "C:" of the manager's file routines, mapped onto a directory of the
// host.
//
// A drive path is "C:" followed by names separated by backslashes (forward
// slashes are taken as separators too). Trailing spaces of the fixed-width
// text are not part of the name; a NUL ends it. The path can never leave
// the drive's directory: a ".." component, another drive letter, a control
// character or a name longer than kMaxDrivePathChars is refused.
#ifndef ZK_MANAGER_PLATFORM_DRIVE_H_
#define ZK_MANAGER_PLATFORM_DRIVE_H_

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zk {

inline constexpr std::size_t kMaxDrivePathChars = 260;

// The environment variable that names the directory drive "C:" stands for.
inline constexpr char kDriveCEnvVar[] = "ZK_DRIVE_C";

// The host directory of drive "C:": $ZK_DRIVE_C when set and not empty;
// otherwise $XDG_DATA_HOME/zkpps when XDG_DATA_HOME is an absolute path;
// otherwise $HOME/.local/share/zkpps. Empty when none of them is set.
// Reads the environment on every call; creates nothing.
std::optional<std::filesystem::path> DriveCRoot();

// The host path of |drive_path| under |root|, or empty when the path is
// refused (see above). "C:" alone, or with only separators, is |root|.
std::optional<std::filesystem::path> MapDrivePath(std::string_view drive_path,
                                                  const std::filesystem::path& root);

}  // namespace zk

#endif  // ZK_MANAGER_PLATFORM_DRIVE_H_
