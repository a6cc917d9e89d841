/*
 * Keeps one form server for the process and passes the program's data block through it. DSGRUN
 * checks the control block, starts the server if none runs, waits in Exchange() for the user's
 * event and reports through the control block's error fields. The shared state sits in one RunTime
 * behind its mutex. DSGRUN gives the mutex up while it waits, so the publish functions and
 * Shutdown() can work on the server meanwhile.
 */
#include "manager/platform/dsgrun.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <span>

#include "manager/platform/browser.h"
#include "manager/platform/form_server.h"
#include "manager/platform/screenset.h"

namespace zk::dialog {
namespace {

// The helpers that take a RunTime expect mu to be held already; it is not recursive, so they must
// not lock it again.
struct RunTime {
  std::mutex mu;
  Options options;
  // Shared with a DSGRUN call in progress, so that Shutdown() from another
  // thread never frees the server under it.
  std::shared_ptr<FormServer> server;
  // The page the browser was opened on; removed when the run ends.
  std::unique_ptr<RedirectPage> browser_page;
  // The screenset the running server was started with; it is cleared together with the server.
  std::string screenset_name;
  std::string last_error;
};

// Built on first use, which C++ guarantees to happen once even when several threads arrive
// together.
RunTime& State() {
  static RunTime run_time;
  return run_time;
}

// The high byte goes first on every host: 258 is stored as 1, 2.
void PutBigEndian16(unsigned char (&field)[2], std::uint16_t value) {
  field[0] = static_cast<unsigned char>(value >> 8);
  field[1] = static_cast<unsigned char>(value & 0xff);
}

std::filesystem::path ProgramDir() {
  char buffer[4096];
  // readlink() adds no NUL, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n))).parent_path();
}

// A configured directory is the only candidate, with no fallback. Otherwise a program in
// /opt/zk/bin looks in /opt/zk/bin/screenset first and then in /opt/zk/share/zkpps/screenset.
std::vector<std::filesystem::path> ScreensetDirs(const Options& options) {
  if (!options.screenset_dir.empty()) return {options.screenset_dir};
  const std::filesystem::path program_dir = ProgramDir();
  if (program_dir.empty()) return {};
  return {program_dir / "screenset", program_dir / ".." / "share" / "zkpps" / "screenset"};
}

// Writes all three error words, so no detail of an earlier call stays behind, and hands the code
// back so that a caller can return it directly.
std::uint16_t Fail(RunTime& rt, DialogControlBlock& control, std::uint16_t code,
                   std::string text, std::uint16_t detail_1 = 0) {
  rt.last_error = std::move(text);
  PutBigEndian16(control.error_code, code);
  PutBigEndian16(control.error_detail_1, detail_1);
  PutBigEndian16(control.error_detail_2, 0);
  return code;
}

std::uint32_t DataBlockVersion(const DialogControlBlock& control) {
  const unsigned char* v = control.data_block_version;
  // Each byte is widened before the shift, since a high byte of 0x80 or more would not fit a
  // signed int. The bytes 0, 0, 0, 27 give 27.
  return (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) | (std::uint32_t{v[2]} << 8) | v[3];
}

// The screenset |name| from the first of the directories that has it.
Status FindScreenset(const Options& options, const std::string& name, Screenset& screenset) {
  const auto dirs = ScreensetDirs(options);
  for (const auto& dir : dirs) {
    std::error_code ec;
    // With the error_code overload, a directory that cannot be examined counts as not having the
    // file instead of throwing.
    if (!std::filesystem::exists(dir / (name + ".json"), ec)) continue;
    const Status loaded = LoadScreenset(dir, name, screenset);
    // The first file found decides: if it does not load, that is the error, and later directories
    // are not tried.
    return loaded.ok() ? loaded : Status::Error("screenset " + name + ": " + loaded.reason());
  }
  std::string where;
  for (const auto& dir : dirs) where += (where.empty() ? "" : " or ") + dir.string();
  return Status::Error("screenset " + name + " not found (looked for " + name + ".json in " +
                       (where.empty() ? std::string("no directory") : where) + ")");
}

// Prints the form's address and opens the browser on it when it can.
void AnnounceForm(RunTime& rt) {
  if (rt.options.announce != nullptr) {
    std::fprintf(rt.options.announce, "The form is at %s\n", rt.server->url().c_str());
    std::fprintf(rt.options.announce,
                 "Open that address in a web browser on this computer; choose Exit on the form to end.\n");
    // The program is about to block, and output to a pipe could otherwise sit in the buffer while
    // the user waits for the address.
    std::fflush(rt.options.announce);
  }
  if (rt.options.open_browser && HaveDisplay()) {
    // The browser is given a page that leads to the address, never the
    // address itself: a command line is readable by every local user.
    rt.browser_page.reset();
    // The page is kept in the run time because the browser reads it some time after this function
    // returns. A failure here is only printed; the server keeps running and can be reached by its
    // address.
    Status opened = RedirectPage::Write(rt.server->url(), rt.browser_page);
    if (opened.ok() && !OpenInBrowser(rt.browser_page->path())) {
      // No opener runs, so the page has no reader and goes at once.
      rt.browser_page.reset();
      opened = Status::Error("xdg-open is not available");
    }
    if (!opened.ok() && rt.options.announce != nullptr) {
      std::fprintf(rt.options.announce, "(No browser could be opened: %s.)\n", opened.reason().c_str());
      std::fflush(rt.options.announce);
    }
  }
}

// Starts the server for |name| over a data block of |data_size| bytes of
// |data_block_version|. On failure |code| is the error code to return.
Status StartServer(RunTime& rt, const std::string& name, std::size_t data_size, std::uint32_t data_block_version,
                   std::uint16_t& code) {
  Screenset screenset;
  if (Status found = FindScreenset(rt.options, name, screenset); !found.ok()) {
    code = kErrScreenset;
    return found;
  }
  // Both must match: a block of the same size but another version could have its fields at other
  // offsets.
  if (screenset.data_block_size != data_size || screenset.data_block_version != data_block_version) {
    code = kErrBlockMismatch;
    return Status::Error("screenset " + name + " is for another data block (size " +
                         std::to_string(screenset.data_block_size) + ", version " +
                         std::to_string(screenset.data_block_version) + ")");
  }

  // The options are read here, so a later Configure() takes effect only with the next server.
  ServerOptions server_options{.port = rt.options.port,
                               .reply_wait = rt.options.reply_wait,
                               .info = rt.options.info,
                               .document_pdf = rt.options.document_pdf};
  std::unique_ptr<FormServer> server;
  if (Status started = FormServer::Start(std::move(screenset), server_options, server); !started.ok()) {
    code = kErrServer;
    return Status::Error("the form could not be served: " + started.reason());
  }
  // Set only after a successful start, so a failed call leaves no server and the next one tries
  // again. AnnounceForm() needs it in place.
  rt.server = std::move(server);
  rt.screenset_name = name;
  AnnounceForm(rt);
  return Status::Ok();
}

}  // namespace

void Configure(const Options& options) {
  RunTime& rt = State();
  std::lock_guard lock(rt.mu);
  rt.options = options;
}

std::string Url() {
  RunTime& rt = State();
  std::lock_guard lock(rt.mu);
  return rt.server ? rt.server->url() : std::string();
}

std::string LastErrorText() {
  RunTime& rt = State();
  std::lock_guard lock(rt.mu);
  return rt.last_error;
}

void PublishDocument(std::string_view title, std::string_view text) {
  RunTime& rt = State();
  std::lock_guard lock(rt.mu);
  // Without a server the text is dropped, not kept for later; the same holds for the other publish
  // functions.
  if (rt.server) rt.server->PublishDocument(title, text);
}

void PublishRecent(const std::vector<RecentBlock>& recent) {
  RunTime& rt = State();
  std::lock_guard lock(rt.mu);
  if (rt.server) rt.server->PublishRecent(recent);
}

void PublishPreview(std::string_view title, std::string_view text) {
  RunTime& rt = State();
  std::lock_guard lock(rt.mu);
  if (rt.server) rt.server->PublishPreview(title, text);
}

void PublishOutcome(const EventOutcome& outcome) {
  RunTime& rt = State();
  std::lock_guard lock(rt.mu);
  if (rt.server) rt.server->PublishOutcome(outcome);
}

void Shutdown() {
  RunTime& rt = State();
  std::shared_ptr<FormServer> server;
  {
    std::lock_guard lock(rt.mu);
    // Taken out under the lock, so the next DSGRUN finds no server and starts a new one.
    server = std::move(rt.server);
    rt.browser_page.reset();
    rt.screenset_name.clear();
  }
  // Called with the lock released, because a DSGRUN call that stops waiting needs it to report the
  // end.
  if (server) server->End();
  // The last holder stops and joins the server: here, or the DSGRUN call
  // that was waiting when it returns.
  server.reset();
}

}  // namespace zk::dialog

extern "C" int DSGRUN(zk::DialogControlBlock* control, char* data, std::size_t data_size) {
  using namespace zk::dialog;
  // There is no block to write an error into, so only the return value reports this.
  if (control == nullptr) return kErrControlBlock;
  RunTime& rt = State();
  // Declared before the lock taken after the wait, so it is destroyed after that lock. If this is
  // the last reference, the server is stopped with the mutex free.
  std::shared_ptr<FormServer> server;
  {
    std::lock_guard lock(rt.mu);
    if (data == nullptr || control->control_block_version[0] != zk::kControlBlockVersion) {
      return Fail(rt, *control, kErrControlBlock,
                  "the control block is not of version " + std::to_string(zk::kControlBlockVersion));
    }
    // The field is 256 characters wide with no terminator: "ZELKGUI" and 249 spaces become
    // "ZELKGUI".
    std::string name(control->screenset_name, sizeof control->screenset_name);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    // Checked before the name is used to build a file name.
    if (!IsScreensetName(name)) {
      return Fail(rt, *control, kErrScreenset, "the control block names no valid screenset");
    }
    // One server shows one screenset; another can be shown only after Shutdown().
    if (rt.server && rt.screenset_name != name) {
      return Fail(rt, *control, kErrScreenset, "screenset " + rt.screenset_name + " is already showing");
    }
    if (!rt.server) {
      std::uint16_t code = kErrNone;
      const zk::Status started = StartServer(rt, name, data_size, DataBlockVersion(*control), code);
      if (!started.ok()) return Fail(rt, *control, code, started.reason());
    }
    // This call's own reference keeps the server alive during the wait, even if Shutdown() drops
    // the shared one.
    server = rt.server;
  }

  // Outside the lock: the wait may last as long as the user takes.
  const bool got_event =
      server->Exchange(std::span<char>(data, data_size));
  std::lock_guard lock(rt.mu);
  if (!got_event) return Fail(rt, *control, kErrEnded, "the dialog has ended");
  // Success clears the text and all three error words, so an earlier failure is not read as this
  // call's.
  rt.last_error.clear();
  PutBigEndian16(control->error_code, kErrNone);
  PutBigEndian16(control->error_detail_1, 0);
  PutBigEndian16(control->error_detail_2, 0);
  return kErrNone;
}
