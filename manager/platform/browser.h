// Opening the form in the user's web browser.
#ifndef ZK_MANAGER_PLATFORM_BROWSER_H_
#define ZK_MANAGER_PLATFORM_BROWSER_H_

#include <string>

namespace zk::dialog {

// True when a graphical display is available (DISPLAY or WAYLAND_DISPLAY).
bool HaveDisplay();

// Starts "xdg-open <url>" without waiting for it, its output discarded.
// |url| is the run time's own address, never text from a user. Returns
// false when the opener could not be started.
bool OpenInBrowser(const std::string& url);

}  // namespace zk::dialog

#endif  // ZK_MANAGER_PLATFORM_BROWSER_H_
