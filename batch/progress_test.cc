/*
 * Checks the bar's text for fixed numbers, then the bytes that Progress really writes, by giving
 * it a pipe in place of a terminal and reading the pipe back once its write end is closed.
 */
#include "batch/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace zk::batch {
namespace {

TEST(ProgressBar, ShowsShareLinesAndRate) {
  EXPECT_EQ(Progress::BarText(500000, 62000000, 124000000, 0.5),
            "[###############...............]  50%  500000 lines  1.00 M lines/s");
  EXPECT_EQ(Progress::BarText(10, 200, 100, 1.0),  // a file that grew: never past 100 %
            "[##############################] 100%  10 lines  0.00 M lines/s");
  EXPECT_EQ(Progress::BarText(2000000, 1, 0, 2.0), "2000000 lines  1.00 M lines/s");  // a pipe: no share
}

// Reads until read() returns 0 or an error; with the write end closed, 0 comes after the last
// byte.
std::string Drain(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

TEST(ProgressBar, DrawsOnlyWhenEnabledAndClearsAtTheEnd) {
  for (bool enabled : {false, true}) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    Progress progress(fds[1], enabled, 1000);
    // The interval counts from the constructor, so without this wait the first Update would draw
    // nothing.
    std::this_thread::sleep_for(Progress::kRedrawInterval + std::chrono::milliseconds(20));
    progress.Update(5, 500);
    progress.Update(6, 600);  // within the interval: not redrawn
    progress.Finish();
    close(fds[1]);
    const std::string got = Drain(fds[0]);
    close(fds[0]);
    if (!enabled) {
      EXPECT_EQ(got, "");
    } else {
      // One bar, redrawn in place, then cleared.
      EXPECT_EQ(got.rfind("\r[###############...............]  50%  5 lines", 0), 0u) << got;
      // The first erase ends the bar that Update drew, the rest is what Finish writes.
      const std::string end = "\033[K\r\033[K";
      ASSERT_GE(got.size(), end.size());
      EXPECT_EQ(got.substr(got.size() - end.size()), end);
      EXPECT_EQ(got.find("6 lines"), std::string::npos);
      EXPECT_EQ(got.find('\n'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zk::batch
