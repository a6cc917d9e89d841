/*
 * Turns a text page into a PDF in memory by running the print system's text filter as a child
 * process. TextPagePdf puts the banner before the text, writes it to the child's standard input
 * through one pipe and collects the PDF from its standard output through another. The order
 * matters: the parent closes its copies of the child's pipe ends after the spawn, closes the input
 * once it is written, reads to the end, and then reaps the child before judging the result.
 */
#include "manager/platform/print_pdf.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/printable.h"
#include "manager/platform/print_routine.h"

namespace zk {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Setting -1 after the close lets an end be closed early without the destructor closing the same
  // number again, which by then could belong to another file.
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// "cpi=14 lpi=8 ...": the print routine's layout as one options argument.
std::string LayoutOptions() {
  std::string out;
  for (const auto& option : kPrintLayoutOptions) {
    if (!out.empty()) out += ' ';
    out.append(option[0]).append(1, '=').append(option[1]);
  }
  return out;
}

// A pipe may take only part of the bytes, so the rest is offered again until nothing is left.
bool WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads |fd| to its end within the deadline and the size limit.
Status ReadAll(int fd, std::string& out) {
  // One deadline covers the whole read: the time left is worked out anew in each round, so a
  // filter that trickles out bytes cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + kPdfTimeout;
  char chunk[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                           std::chrono::steady_clock::now());
    if (left.count() <= 0) return Status::Error("the PDF filter took too long");
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Status::Error("the PDF filter took too long");
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error("the PDF filter's output could not be read");
    if (n == 0) return Status::Ok();
    // Checked before appending, so the collected PDF never grows past the limit.
    if (out.size() + static_cast<std::size_t>(n) > kPdfMaxBytes) return Status::Error("the PDF is too large");
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

Status TextPagePdf(std::string_view text, std::string_view title, std::string& pdf) {
  pdf.clear();
  if (text.size() > kPdfMaxTextBytes) return Status::Error("the page is too large for a PDF");
  if (::access(kTextToPdfFilter, X_OK) != 0)
    return Status::Error("the print system's PDF filter is not installed (package cups-filters)");
  std::string input = PrintBanner();
  if (!input.empty()) input += "\n\n";
  input += text;

  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the child from inheriting the raw pipe ends; the copies made by dup2 as 0
  // and 1 stay open. If the child held the write end of its own input, it would never see that
  // input end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return Status::Error("no pipe for the PDF filter");
  Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Status::Error("no pipe for the PDF filter");
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string job_title = PrintableCopy(title.substr(0, kPrintTitleSize));
  const std::string options = LayoutOptions();
  // The order of a CUPS filter's arguments: job, user, title, copies, options. With no file name
  // after them the filter reads standard input. The pointers lead into job_title and options,
  // which must live until the spawn.
  std::vector<char*> argv = {const_cast<char*>(kTextToPdfFilter), const_cast<char*>("1"),
                             const_cast<char*>("zkpps"), const_cast<char*>(job_title.c_str()),
                             const_cast<char*>("1"), const_cast<char*>(options.c_str()), nullptr};
  char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("CONTENT_TYPE=text/plain"),
                  const_cast<char*>("FINAL_CONTENT_TYPE=application/pdf"), const_cast<char*>("LANG=C"),
                  nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, kTextToPdfFilter, &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Status::Error("the PDF filter could not be started");
  in_read.Reset();
  // While the parent holds this write end open, the read side cannot reach its end, and ReadAll
  // would run into its deadline even after the filter is done.
  out_write.Reset();

  // The page is far smaller than a pipe's buffer would need to be for the
  // filter to block before reading it all; a filter that quits early only
  // makes the write fail.
  struct sigaction ignore{}, old{};
  // With the signal ignored, writing to a filter that has quit returns an error instead of ending
  // the process. The former handling is restored right after the write.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  const bool written = WriteWhole(in_write.get(), input);
  ::sigaction(SIGPIPE, &old, nullptr);
  // Ends the filter's input, so this must come before waiting for its output.
  in_write.Reset();
  Status read = written ? ReadAll(out_read.get(), pdf) : Status::Error("the PDF filter did not take the page");
  // The wait below has no time limit, so a filter that may still be running is killed first. It is
  // reaped in either case and leaves no zombie.
  if (!read.ok()) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!read.ok()) return read;
  // A normal exit with code 0 is not enough: the output must also begin with the PDF signature.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || pdf.rfind("%PDF-", 0) != 0) {
    pdf.clear();
    return Status::Error("the PDF filter failed");
  }
  return Status::Ok();
}

}  // namespace zk
