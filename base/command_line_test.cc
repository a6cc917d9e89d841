#include "base/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

namespace zk::cli {
namespace {

// In a child process whose descriptors in `closed` are closed: the exit
// status says which descriptor was not as it should be afterwards (0: all
// were), with 10 + fd for one that is not /dev/null and 20 + fd for a
// wrong access mode; 30 when the call failed.
int ChildStatus(std::initializer_list<int> closed) {
  const pid_t pid = fork();
  if (pid == 0) {
    struct stat null_st;
    if (stat("/dev/null", &null_st) != 0) _exit(40);
    for (int fd : closed) close(fd);
    if (!OpenClosedStandardDescriptors()) _exit(30);
    for (int fd = 0; fd <= 2; ++fd) {
      bool was_closed = false;
      for (int c : closed) was_closed = was_closed || c == fd;
      struct stat st;
      if (fstat(fd, &st) != 0) _exit(10 + fd);
      if (!was_closed) continue;
      if (!S_ISCHR(st.st_mode) || st.st_rdev != null_st.st_rdev) _exit(10 + fd);
      if ((fcntl(fd, F_GETFL) & O_ACCMODE) != (fd == 0 ? O_RDONLY : O_WRONLY)) _exit(20 + fd);
      if (fcntl(fd, F_GETFD) & FD_CLOEXEC) _exit(20 + fd);  // kept by the programs it starts
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNullAndOpenOnesKept) {
  EXPECT_EQ(ChildStatus({}), 0);
  EXPECT_EQ(ChildStatus({1}), 0);
  EXPECT_EQ(ChildStatus({0, 2}), 0);
  EXPECT_EQ(ChildStatus({0, 1, 2}), 0);
}

}  // namespace
}  // namespace zk::cli
