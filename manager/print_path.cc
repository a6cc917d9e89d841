/*
 * Turns a DOS name on drive "C:" into a host path in two halves. The name is checked and rebuilt
 * component by component first; only a name that passes has the drive's root directory looked up
 * in the environment and put in front.
 */
#include "manager/print_path.h"

#include <cstdlib>

namespace zk {
namespace {

// The host directory that stands for drive "C:": $ZK_DRIVE_C, else
// $XDG_DATA_HOME/zkmgr/drive-c, else $HOME/.local/share/zkmgr/drive-c.
bool DriveCRoot(std::string& root) {
  // A variable that is set but empty counts as unset. Unlike the two fallbacks, this one may hold
  // a relative path.
  if (const char* p = std::getenv("ZK_DRIVE_C"); p != nullptr && p[0] != '\0') {
    root = p;
  } else if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && x[0] == '/') {
    root = std::string(x) + "/zkmgr/drive-c";
  } else if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    root = std::string(h) + "/.local/share/zkmgr/drive-c";
  } else {
    return false;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return true;
}

}  // namespace

bool PrintHostPath(std::string_view dos_name, std::string& host_path) {
  host_path.clear();
  while (!dos_name.empty() && dos_name.back() == ' ') dos_name.remove_suffix(1);
  if (dos_name.size() < 3 || (dos_name[0] != 'C' && dos_name[0] != 'c') ||
      dos_name[1] != ':' || dos_name[2] != '\\')
    return false;
  std::string rest;
  std::string_view tail = dos_name.substr(3);
  while (!tail.empty()) {
    const std::size_t cut = tail.find('\\');
    const std::string_view part = tail.substr(0, cut);
    tail = cut == std::string_view::npos ? std::string_view{} : tail.substr(cut + 1);
    // Doubled or trailing backslashes give empty components, which are dropped: "C:\A\\B" yields
    // "/A/B".
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.find('/') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos)
      return false;
    rest += '/';
    rest += part;
  }
  // A bare drive root leaves no component and names no file.
  if (rest.empty()) return false;
  std::string root;
  if (!DriveCRoot(root)) return false;
  host_path = root + rest;
  return true;
}

}  // namespace zk
