// Where the print file's name on drive "C:" lives on this host.
//
// The manager names its print file as the run time does,
// "C:\ZKMGRV100\PRNTFILE.DAT" followed by spaces; the print file, the print
// routine and the manager all reach the same host file through this one
// mapping.
#ifndef ZK_MANAGER_PRINT_PATH_H_
#define ZK_MANAGER_PRINT_PATH_H_

#include <string>
#include <string_view>

namespace zk {

// The host path of a name on drive "C:" (trailing spaces are not part of
// the name; backslashes separate directories). Returns false, leaving
// `host_path` empty, for a name that is not on drive "C:", that holds a
// "." or ".." component, a NUL or a '/', or when no host directory for
// drive "C:" can be found.
bool PrintHostPath(std::string_view dos_name, std::string& host_path);

}  // namespace zk

#endif  // ZK_MANAGER_PRINT_PATH_H_
