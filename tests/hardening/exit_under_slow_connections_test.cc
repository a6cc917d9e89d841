// ZKMGR100 ends when the user chooses Exit, whatever connections are open:
// here 32 that send a request a byte at a time and connect again whenever
// they are dropped, as a local process without the token can. The program
// must be gone within about a second of answering EXIT.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support/raw_http.h"
#include "test_support/test_dir.h"

extern char** environ;

namespace zk {
namespace {

using namespace std::chrono_literals;
using testing::RawRequest;
using testing::StatusOf;

// Runs the program as a child process and owns both its process id and the read end of a pipe on
// its standard output. Either is -1 when there is none.
class Manager {
 public:
  explicit Manager(const std::filesystem::path& drive) {
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the child; only the copy made as
    // descriptor 1 survives. The pipe therefore reaches its end when the child's output closes.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string program = ZKMGR100_PATH, no_browser = "--no-browser";
    char* argv[] = {program.data(), no_browser.data(), nullptr};
    // This list replaces the whole environment, so the child's drive and home lie in the test's
    // directory and the user's own settings do not reach it.
    std::vector<std::string> env_text = {"ZK_DRIVE_C=" + drive.string(), "HOME=" + drive.string(),
                                         "PATH=/usr/bin:/bin"};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env_text.push_back(std::string("ASAN_OPTIONS=") + asan);
    std::vector<char*> env;
    // Pointers are taken only after the last push_back, because a growing vector moves its strings
    // and would leave them dangling.
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  // A child still running is killed and then waited for, so that it does not remain as a zombie.
  ~Manager() {
    if (pid_ > 0 && !Ended(0ms)) {
      ::kill(pid_, SIGKILL);
      Ended(5000ms);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The printed address, "http://127.0.0.1:<port>/<token>/", or empty.
  std::string Address(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::string text;
    char buffer[1024];
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t at = text.find("The form is at ");
      const std::size_t end = at == std::string::npos ? at : text.find('\n', at);
      if (end != std::string::npos) return text.substr(at + 15, end - at - 15);
      pollfd p{out_, POLLIN, 0};
      // The short poll brings control back to the deadline check when the child prints nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      // End of output or a read error: no address can follow, so there is no point in waiting
      // longer.
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return {};
  }

  // True once the program has ended (within |within|).
  bool Ended(std::chrono::milliseconds within) {
    // Checks at least once, so a limit of 0ms asks whether the child has ended already without
    // waiting for it.
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the id may be given to another process; forgetting it keeps the destructor
        // from killing a stranger.
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(ExitUnderSlowConnections, TheProgramEndsWithinASecondOfExit) {
  testing::TestDir drive;
  {
    Manager manager(drive.path());
    ASSERT_TRUE(manager.started());
    const std::string address = manager.Address(10s);
    ASSERT_FALSE(address.empty()) << "the program printed no address";
    const std::size_t port_at = address.find(':', 7) + 1;
    const std::size_t slash = address.find('/', port_at);
    const int port = std::stoi(address.substr(port_at, slash - port_at));
    const std::string host = address.substr(7, slash - 7);
    const std::string token_path = address.substr(slash, address.size() - slash - 1);  // "/<token>"

    // The state the form shows, before the attack begins.
    std::string state;
    // EXIT must carry the current sequence number, so it is read once the form is waiting, while
    // the server is still free of slow connections.
    const auto wait_until = std::chrono::steady_clock::now() + 10s;
    while (state.find("\"waiting\":true") == std::string::npos && std::chrono::steady_clock::now() < wait_until) {
      state = RawRequest(port, "GET " + token_path + "/api/state HTTP/1.1\r\nHost: " + host +
                                   "\r\nConnection: close\r\n\r\n");
      std::this_thread::sleep_for(20ms);
    }
    const std::size_t seq_at = state.find("\"seq\":");
    ASSERT_NE(seq_at, std::string::npos) << state.substr(0, 300);

    // Stays in scope until after the wait for the program's end, so the connections keep coming
    // during the shutdown as well.
    testing::SlowConnections attack(port, host, 32);
    // Gives the connections time to be established before EXIT has to get past them.
    std::this_thread::sleep_for(500ms);

    // The user's Exit.
    const std::string body =
        "{\"seq\":" + std::to_string(std::atoll(state.c_str() + seq_at + 6)) + ",\"event\":\"EXIT\",\"fields\":{}}";
    const std::string answer =
        RawRequest(port, "POST " + token_path + "/api/event HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                             "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body,
                   5000ms);
    // The clock starts when the answer is in, so a slow reply does not count towards the time
    // taken to end.
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 300);
    EXPECT_NE(answer.find("\"ended\":true"), std::string::npos) << answer.substr(0, 300);

    // Waits well beyond the 1500ms allowed, so a program that ends late is told apart from one
    // that does not end.
    const bool ended = manager.Ended(5000ms);
    const auto took = std::chrono::steady_clock::now() - answered;
    EXPECT_TRUE(ended) << "the program lived on after Exit";
    EXPECT_LT(took, 1500ms);
  }
}

}  // namespace
}  // namespace zk
