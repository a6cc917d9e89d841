/*
 * Gets an address to the desktop browser by way of a small forwarding page on disk. The page is
 * complete and closed before its object is handed out, and xdg-open then receives only the page's
 * path. The files last as long as the object, so the caller must keep it until the browser has
 * read the page.
 */
#include "manager/platform/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/write_all.h"

extern char** environ;

namespace zk::dialog {
namespace {

// Each character is looked at once, so the ampersands added here are not escaped again. The result
// fits inside double quotes, where the page puts it.
std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Where the page's directory goes: the user's runtime directory (private
// to the user), else the temporary directory.
std::filesystem::path PageRoot() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* dir = std::getenv(name);
    // Unset, empty and relative values are passed over, so the result is an absolute path.
    if (dir != nullptr && dir[0] == '/') return dir;
  }
  return "/tmp";
}

}  // namespace

bool HaveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

Status RedirectPage::Write(const std::string& url, std::unique_ptr<RedirectPage>& page) {
  std::string dir_template = (PageRoot() / "zkpps-form-XXXXXX").string();
  // mkdtemp() replaces the X's in place, so it needs a writable buffer ending in NUL.
  std::vector<char> dir_name(dir_template.begin(), dir_template.end());
  dir_name.push_back('\0');
  if (::mkdtemp(dir_name.data()) == nullptr) {  // mode 0700
    return Status::Error("no private directory for the browser's page in " + PageRoot().string() + ": " +
                         std::strerror(errno));
  }
  const std::filesystem::path dir(dir_name.data());
  const std::filesystem::path path = dir / "form.html";
  // Takes charge of the directory before the file is opened, so each error return below removes it
  // through the destructor.
  std::unique_ptr<RedirectPage> written_page(new RedirectPage(dir, path));
  // O_EXCL insists on creating the file, and O_CLOEXEC keeps the descriptor out of the opener
  // process.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::Error("the browser's page could not be written: " + std::string(std::strerror(errno)));
  const std::string target = HtmlEscaped(url);
  const std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\">\n"
      "<title>Opening the form</title></head>\n"
      "<body><p>Opening <a href=\"" + target + "\">the form</a>.</p></body></html>\n";
  // The umask can take bits away from the mode given to open(); fchmod() sets exactly 0600.
  const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, html.data(), html.size()) == 0;
  // Kept for the message about a failed write, since close() may change errno.
  const int error = errno;
  if (::close(fd) != 0 || !written)
    return Status::Error("the browser's page could not be written: " + std::string(std::strerror(error)));
  page = std::move(written_page);
  return Status::Ok();
}

RedirectPage::~RedirectPage() {
  std::error_code ignored;
  // The file goes first because a directory can only be removed when empty.
  std::filesystem::remove(path_, ignored);
  std::filesystem::remove(dir_, ignored);
}

bool OpenInBrowser(const std::filesystem::path& page) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  // argv takes writable char pointers, so both strings are local copies that live past the spawn
  // call.
  std::string argument = page.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Reap the opener when it ends; the browser it starts lives on its own.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  // Tells only that the opener started, not that a browser showed the page.
  return true;
}

}  // namespace zk::dialog
