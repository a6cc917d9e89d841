/*
 * Chooses the host directory for drive C from the environment and translates drive paths into
 * paths below a given root. The translation works on the text alone and does not look at the disk,
 * so a result may name a file that does not exist.
 */
#include "manager/platform/drive.h"

#include <cstdlib>
#include <system_error>

#include "base/trim.h"

namespace zk {
namespace {

// A relative value is resolved against the current directory. No value gives an empty result,
// which sends the caller to its next choice.
std::optional<std::filesystem::path> AbsoluteDir(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path p(value);
  if (p.is_absolute()) return p;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(p, ec);
  if (ec) return std::nullopt;
  return absolute;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAcceptableNameChar(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would fail the 0x20 test; unsigned,
  // they pass.
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u != 0x7f && c != ':';
}

}  // namespace

std::optional<std::filesystem::path> DriveCRoot() {
  if (auto root = AbsoluteDir(std::getenv(kDriveCEnvVar))) return root;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "zkpps";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share" / "zkpps";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> MapDrivePath(std::string_view drive_path,
                                                  const std::filesystem::path& root) {
  if (auto nul = drive_path.find('\0'); nul != std::string_view::npos) {
    drive_path = drive_path.substr(0, nul);
  }
  drive_path = TrimTrailingSpaces(drive_path);
  // Measured after the NUL cut and the trimming, so blank fill does not count towards the limit.
  if (drive_path.size() > kMaxDrivePathChars) return std::nullopt;
  if (drive_path.size() < 2 || (drive_path[0] != 'C' && drive_path[0] != 'c') ||
      drive_path[1] != ':') {
    return std::nullopt;
  }

  std::filesystem::path host = root;
  std::string_view rest = drive_path.substr(2);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view name = rest.substr(0, end);
    // The last name has no separator after it to skip.
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    // Doubled separators and "." add nothing: "C:\A\\.\B" gives A/B under the root.
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    for (char c : name) {
      if (!IsAcceptableNameChar(c)) return std::nullopt;
    }
    // The name holds no separator, so it cannot be an absolute path that would replace host.
    host /= std::filesystem::path(std::string(name));
  }
  return host;
}

}  // namespace zk
