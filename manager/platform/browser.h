// Opening the form in the user's web browser.
//
// The form's address holds its token, and a command line is readable by
// every local user (/proc/<pid>/cmdline). So the browser is never given the
// address: it is given a small page in a directory only the user can enter,
// which sends it on to the address.
#ifndef ZK_MANAGER_PLATFORM_BROWSER_H_
#define ZK_MANAGER_PLATFORM_BROWSER_H_

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "base/status.h"

namespace zk::dialog {

// True when a graphical display is available (DISPLAY or WAYLAND_DISPLAY).
bool HaveDisplay();

// A page that sends the browser on to |url|: "form.html", mode 0600, in a
// fresh directory of mode 0700 under $XDG_RUNTIME_DIR (else $TMPDIR, else
// /tmp). The file and its directory are removed with the object.
class RedirectPage {
 public:
  // Writes the page, into |page|.
  static Status Write(const std::string& url, std::unique_ptr<RedirectPage>& page);
  ~RedirectPage();
  RedirectPage(const RedirectPage&) = delete;
  RedirectPage& operator=(const RedirectPage&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  RedirectPage(std::filesystem::path dir, std::filesystem::path path)
      : dir_(std::move(dir)), path_(std::move(path)) {}
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// Starts "xdg-open <page>" without waiting for it, its output discarded.
// Returns false when the opener could not be started.
bool OpenInBrowser(const std::filesystem::path& page);

}  // namespace zk::dialog

#endif  // ZK_MANAGER_PLATFORM_BROWSER_H_
