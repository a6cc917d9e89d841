// The form with a data set of the command line: ZKMGR100 --data-set DIR
// names the set, with its revision and fingerprint after the sample
// label, on the line it starts with and in the banner the form shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "test_support/data_set_copy.h"
#include "test_support/raw_http.h"

namespace zk {
namespace {

// What the program printed until it gave the form's address (or 10 s).
std::string OutputUntilTheAddress(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[1024];
  // The address line may arrive in pieces, so the loop also waits for a final newline. While the
  // text is empty the first test is true, so back() is not called on an empty string.
  while (text.find("The form is at ") == std::string::npos || text.back() != '\n') {
    if (std::chrono::steady_clock::now() > deadline) break;
    pollfd p{fd, POLLIN, 0};
    // The short timeout brings the loop back to the deadline check even when the child prints
    // nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(FormDataSetTest, TheBannerNamesTheSetOfTheCommandLine) {
  const testing::DataSetCopy copy(ZK_DATA_DIR);
  // The value changes before the set is read here, so the expected title describes the same files
  // that the child is given.
  testing::ChangeOneValue(copy);
  auto set = std::make_unique<CheckedDataSet>();
  ASSERT_TRUE(ReadDataSet(copy.path(), *set).ok());
  const testing::TestDir drive;
  const std::string banner = "Sample reference data: payments are not official; " + set->identity.Title();

  int out[2];
  // Close-on-exec keeps both pipe ends out of the child. The copy that adddup2 makes as descriptor
  // 1 stays open across the exec.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string program = ZKMGR100_PATH, no_browser = "--no-browser", option = "--data-set", dir = copy.path();
  char* argv[] = {program.data(), no_browser.data(), option.data(), dir.data(), nullptr};
  std::string drive_env = "ZK_DRIVE_C=" + drive.path().string(), home = "HOME=" + drive.path().string();
  // The child gets these two variables and nothing of the test's own environment.
  char* env[] = {drive_env.data(), home.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, env), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end is closed by now, so a child that exits early ends the read at once
  // instead of using up the deadline.
  const std::string text = OutputUntilTheAddress(out[0]);
  ::close(out[0]);

  EXPECT_EQ(text.substr(0, text.find('\n')), "ZKMGR100 QT-01.5_M10.0: " + banner) << text;
  const std::size_t at = text.find("The form is at http://");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string address = text.substr(at + 15, text.find('\n', at) - at - 15);
  const std::size_t port_at = address.find(':', 7) + 1, slash = address.find('/', port_at);
  const std::string host = address.substr(7, slash - 7), token = address.substr(slash, address.size() - slash - 1);
  const std::string state = testing::BodyOf(testing::RawRequest(
      std::stoi(address.substr(port_at, slash - port_at)),
      "GET " + token + "/api/state HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(state.find("\"data_set\":\"" + banner + "\""), std::string::npos) << state;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace zk
