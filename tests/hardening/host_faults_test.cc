// Faults of the host under the manager: a work directory that cannot be
// made, a read-only or full file system, a print server that is not there,
// hangs up, answers nonsense or never answers. Each time the manager runs
// its real file routines, print file and print routine, shows the failure
// in the form's message fields, reports nothing as a success, and goes on:
// the next claim is priced and EXIT ends the run.
//
// The read-only and full file systems are small tmpfs mounts made in a
// child process with a mount namespace of its own (as root, or through a
// user namespace); where neither is allowed the tests say so and skip.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "manager/manager.h"
#include "manager/manager_state.h"
#include "manager/platform/file_routines.h"
#include "manager/print_event.h"
#include "manager/print_event.h"
#include "test_support/fields.h"
#include "test_support/typed_claim.h"
#include "zkpps.h"

namespace zk {
namespace {

using testing::Put;
using testing::Text;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// What the form showed after each event of the script CLAIM, PRINT,
// CLAIM, EXIT, and what the run did.
struct Seen {
  FormDataBlock after_claim;
  FormDataBlock after_print;
  FormDataBlock after_second_claim;
  int create_dir_status = 0;
  int delete_file_status = 0;
  bool dialog_failed = false;
  bool ended_by_exit = false;
};

// The manager with its real routines: file routines, print file, print
// routine, driver. Only the dialog is scripted.
class RealRoutinesHost : public ManagerHost {
 public:
  explicit RealRoutinesHost(Seen& seen) : seen_(seen) {}
  Today ReadToday() override {
    Today t;
    std::memcpy(t.date, "20101215", 8);
    return t;
  }
  int RunDialog(DialogControlBlock& control, FormDataBlock& form) override {
    switch (calls_++) {
      case 0: testing::TypeValidClaim(form); Put(form.event, "CLAIM"); break;
      case 1: seen_.after_claim = form; Put(form.event, "PRINT"); break;
      case 2: seen_.after_print = form; Put(form.rtc, "  "); Put(form.event, "CLAIM"); break;
      default: seen_.after_second_claim = form; Put(form.event, "EXIT"); break;
    }
    control.error_code[0] = control.error_code[1] = 0;
    return 0;
  }
  int PriceClaim(BillRecord& bill, PpsRecord& pps) override {
    return ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
  }
  int CreateDir(std::string_view path) override { return CBL_CREATE_DIR(path); }
  int DeleteFile(std::string_view path) override { return CBL_DELETE_FILE(path); }
  void Print(ManagerState& state) override { zk::HandlePrintEvent(state); }

 private:
  Seen& seen_;
  int calls_ = 0;
};

Seen RunScript(const fs::path& drive) {
  ::setenv("ZK_DRIVE_C", drive.c_str(), 1);
  static ManagerState state;
  Seen seen;
  RealRoutinesHost host(seen);
  const RunOutcome outcome = RunManager(state, host);
  seen.create_dir_status = state.create_dir_status;
  seen.delete_file_status = state.delete_file_status;
  seen.dialog_failed = outcome.dialog_failed;
  seen.ended_by_exit = Text(state.form.event) == "EXIT       ";
  return seen;
}

// The print server: a port on 127.0.0.1 that behaves as `serve` says with
// each connection, or a closed port when `serve` is empty.
class FakePrintServer {
 public:
  using Serve = std::function<void(int fd)>;
  explicit FakePrintServer(Serve serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (!serve_) {  // a port nobody listens on
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::listen(fd_, 16);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        serve_(c);
        ::close(c);
      }
    });
  }
  ~FakePrintServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  Serve serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads what the client sends for up to `ms`.
void ReadFor(int fd, int ms) {
  char buffer[4096];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

class HostFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("zk_host_faults_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Never a real printer: unless a test says otherwise the print server
    // is a port nobody listens on.
    UsePrintServer("127.0.0.1:9");
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
    ::setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    cupsSetServer(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void UsePrintServer(const std::string& address) {
    ::setenv("CUPS_SERVER", address.c_str(), 1);
    cupsSetServer(address.c_str());
  }

  fs::path dir_;
};

// The form after PRINT shows a failure with `code` and a text beginning
// with `text`, never "00" or "Success."; the claims around it are priced
// and the run ends with EXIT.
void ExpectReportedAndGoneOn(const Seen& seen, const std::string& code, const std::string& text) {
  EXPECT_EQ(Text(seen.after_claim.rtc), "00") << "the first claim is priced";
  const FormDataBlock& f = seen.after_print;
  EXPECT_EQ(Text(f.msg_flag), "Y");
  EXPECT_EQ(Text(f.msg_code), code);
  EXPECT_EQ(Trimmed(Text(f.msg_text)).rfind(text, 0), 0u) << Trimmed(Text(f.msg_text));
  EXPECT_NE(Text(f.msg_code), "00");
  EXPECT_EQ(Trimmed(Text(f.msg_text)).find("Success"), std::string::npos);
  EXPECT_EQ(Text(seen.after_second_claim.rtc), "00") << "the manager goes on pricing";
  EXPECT_FALSE(seen.dialog_failed);
  EXPECT_TRUE(seen.ended_by_exit);
}

TEST_F(HostFaults, WorkDirectoryUnderARegularFile) {
  // Fails for root too: no directory can be made below a file.
  const fs::path file = dir_ / "not-a-directory";
  std::ofstream(file) << "x";
  const Seen seen = RunScript(file / "drive");
  EXPECT_NE(seen.create_dir_status, kFileOk);
  ExpectReportedAndGoneOn(seen, "09", "No room in directory or directory does not exist.");
  EXPECT_EQ(Trimmed(Text(seen.after_print.msg_file)), "Print File");
}

TEST_F(HostFaults, PrintFileIsADirectory) {
  fs::create_directories(dir_ / "drive" / "ZKMGRV100" / "PRNTFILE.DAT");
  const Seen seen = RunScript(dir_ / "drive");
  ExpectReportedAndGoneOn(seen, "21", "File is a directory.");
}

TEST_F(HostFaults, PrintServerNotListening) {
  const Seen seen = RunScript(dir_ / "drive");
  ExpectReportedAndGoneOn(seen, "01", "Could not open printer device.");
  // The worksheet was written all the same, and EXIT deletes it.
  EXPECT_FALSE(fs::exists(dir_ / "drive" / "ZKMGRV100" / "PRNTFILE.DAT"));
  EXPECT_EQ(seen.delete_file_status, kFileOk);
}

TEST_F(HostFaults, PrintServerHangsUpAtOnce) {
  FakePrintServer server([](int) {});
  UsePrintServer(server.address());
  const Seen seen = RunScript(dir_ / "drive");
  ExpectReportedAndGoneOn(seen, "01", "Could not open printer device.");
}

TEST_F(HostFaults, PrintServerHangsUpInTheMiddleOfARequest) {
  FakePrintServer server([](int fd) {
    char buffer[64];
    (void)::recv(fd, buffer, sizeof buffer, 0);  // part of the first request, then gone
  });
  UsePrintServer(server.address());
  const Seen seen = RunScript(dir_ / "drive");
  ExpectReportedAndGoneOn(seen, "01", "Could not open printer device.");
}

TEST_F(HostFaults, PrintServerAnswersNonsense) {
  FakePrintServer server([](int fd) {
    ReadFor(fd, 100);
    static constexpr char kAnswer[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 9\r\n\r\nnot ipp!!";
    (void)::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
    ReadFor(fd, 100);
  });
  UsePrintServer(server.address());
  const Seen seen = RunScript(dir_ / "drive");
  ExpectReportedAndGoneOn(seen, "01", "Could not open printer device.");
}

TEST_F(HostFaults, PrintServerThatNeverAnswersIsGivenUpOn) {
  FakePrintServer server([](int fd) { ReadFor(fd, 40000); });
  UsePrintServer(server.address());
  const auto start = std::chrono::steady_clock::now();
  const Seen seen = RunScript(dir_ / "drive");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  ExpectReportedAndGoneOn(seen, "01", "Could not open printer device.");
}

// ---- Mounted file systems, in a child with a mount namespace. ----

enum class Mounted { kDone, kNotAllowed };

// Runs `run` in a child process whose mounts are its own, with a tmpfs of
// `size` at `where`, prepared by `prepare` and then remounted read-only
// when `read_only`. The child's result, the bytes `run` returns, comes
// back in `result`.
Mounted InMountNamespace(const fs::path& where, const std::string& size, bool read_only,
                         const std::function<void(const fs::path&)>& prepare,
                         const std::function<std::string(const fs::path&)>& run, std::string& result,
                         std::string& why) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    why = "no pipe";
    return Mounted::kNotAllowed;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    auto say = [&](char verdict, const std::string& text) {
      std::string message(1, verdict);
      message += text;
      for (std::size_t at = 0; at < message.size();) {
        const ssize_t n = ::write(pipe_fds[1], message.data() + at, message.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0) {
      const uid_t uid = ::getuid();
      const gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) say('S', "no mount namespace may be made here");
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) say('S', "mounts cannot be made private");
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0)
      say('S', std::string("tmpfs cannot be mounted: ") + std::strerror(errno));
    prepare(where);
    if (read_only &&
        ::mount("tmpfs", where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, options.c_str()) != 0)
      say('S', std::string("the tmpfs cannot be made read-only: ") + std::strerror(errno));
    say('R', run(where));
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buffer[8192];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got.empty()) {
    why = "the child ended without a word (status " + std::to_string(status) + ")";
    return Mounted::kNotAllowed;
  }
  if (got[0] == 'S') {
    why = got.substr(1);
    return Mounted::kNotAllowed;
  }
  result = got.substr(1);
  return Mounted::kDone;
}

template <typename T>
std::string BytesOf(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
template <typename T>
bool FromBytes(const std::string& bytes, T& value) {
  if (bytes.size() != sizeof value) return false;
  std::memcpy(&value, bytes.data(), sizeof value);
  return true;
}

// The whole script in a child with a mounted file system as its drive.
Mounted ScriptOnMount(const fs::path& where, bool read_only, const std::function<void(const fs::path&)>& prepare,
                      Seen& seen, std::string& why) {
  std::string result;
  const Mounted m = InMountNamespace(where, "64k", read_only, prepare,
                                     [](const fs::path& at) { return BytesOf(RunScript(at)); }, result, why);
  if (m == Mounted::kDone && !FromBytes(result, seen)) {
    why = "the child's report is cut short";
    return Mounted::kNotAllowed;
  }
  return m;
}

TEST_F(HostFaults, ReadOnlyFileSystem) {
  const fs::path mount_point = dir_ / "ro";
  fs::create_directories(mount_point);
  Seen seen;
  std::string why;
  // The work directory is there from an earlier run; nothing can be written.
  const auto prepare = [](const fs::path& at) { fs::create_directories(at / "ZKMGRV100"); };
  if (ScriptOnMount(mount_point, /*read_only=*/true, prepare, seen, why) != Mounted::kDone)
    GTEST_SKIP() << "no read-only file system can be made here: " << why;
  ExpectReportedAndGoneOn(seen, "30", "File system is read only.");
}

TEST_F(HostFaults, ReadOnlyFileSystemWithoutTheWorkDirectory) {
  const fs::path mount_point = dir_ / "ro";
  fs::create_directories(mount_point);
  Seen seen;
  std::string why;
  if (ScriptOnMount(mount_point, /*read_only=*/true, [](const fs::path&) {}, seen, why) != Mounted::kDone)
    GTEST_SKIP() << "no read-only file system can be made here: " << why;
  EXPECT_EQ(seen.create_dir_status, kFileNoAccess);
  EXPECT_EQ(Text(seen.after_print.msg_code), "09") << Text(seen.after_print.msg_text);
  ExpectReportedAndGoneOn(seen, "09", "No room in directory or directory does not exist.");
}

TEST_F(HostFaults, FullFileSystem) {
  // The work directory is there, and a file takes every block left. The
  // PRINT event runs with a print routine that stands for a printer that
  // takes the job, so that no printer message covers the file's.
  const fs::path mount_point = dir_ / "full";
  fs::create_directories(mount_point);
  const auto prepare = [](const fs::path& at) {
    fs::create_directories(at / "ZKMGRV100");
    const int fd = ::open((at / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    static const char kBlock[4096] = {};
    while (::write(fd, kBlock, sizeof kBlock) > 0) {
    }
    ::close(fd);
  };
  struct Printed {
    PrintOutcome outcome;
    FormDataBlock form;
  };
  const auto run = [](const fs::path& at) {
    ::setenv("ZK_DRIVE_C", at.c_str(), 1);
    static ManagerState state;
    Today today;
    std::memcpy(today.date, "20101215", 8);
    InitManagerState(state, today);
    BuildPaths(state);
    static Worksheet sheet;
    const PrintEnvironment env{
        .print_file_path = reinterpret_cast<const char*>(&state.print_file_path),
        .print_date = state.today.date,
        .time_of_day = [] { return TimeOfDay{10, 30}; },
        .print_routine = [](const char*, const char*, std::uint16_t, std::uint16_t) { return 0; },
    };
    Printed printed{RunPrintEvent(state.form, state.bill, env, sheet), state.form};
    return BytesOf(printed);
  };
  std::string result, why;
  Printed printed;
  if (InMountNamespace(mount_point, "64k", /*read_only=*/false, prepare, run, result, why) != Mounted::kDone)
    GTEST_SKIP() << "no small file system can be made here: " << why;
  ASSERT_TRUE(FromBytes(result, printed));
  EXPECT_TRUE(printed.outcome.open_status.ok());
  // The first failed write ends the event: the incomplete worksheet is not
  // printed, and the disk's message is not covered by the printer's.
  EXPECT_EQ(printed.outcome.failed_writes, 1);
  EXPECT_EQ(printed.outcome.stage, PrintStage::kWriteFailed);
  EXPECT_FALSE(printed.outcome.print_called);
  EXPECT_EQ(Text(printed.form.msg_flag), "Y");
  EXPECT_EQ(Text(printed.form.msg_code), "28");
  EXPECT_EQ(Trimmed(Text(printed.form.msg_text)), "No space on device.");
  EXPECT_EQ(Trimmed(Text(printed.form.msg_file)), "Print File");
}

}  // namespace
}  // namespace zk
