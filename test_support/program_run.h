// Runs a program as a map step runs it, for the tests of the streaming
// contract: input fed on standard input in pieces while standard output
// and standard error are read.
#ifndef ZK_TEST_SUPPORT_PROGRAM_RUN_H_
#define ZK_TEST_SUPPORT_PROGRAM_RUN_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zk::batch::testing {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts `program` with `args` and the file actions given; -1 when it
// cannot be started.
inline pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                          const posix_spawn_file_actions_t& actions) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  return posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Runs `program` with `args`, feeding `input` on standard input in
// pieces of `piece` bytes while reading its standard output.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input, std::size_t piece = 65536) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  const pid_t pid = SpawnProgram(program, args, actions);
  EXPECT_NE(pid, -1);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::thread feeder([&] {
    for (std::size_t at = 0; at < input.size(); at += piece) {
      const std::size_t n = std::min(piece, input.size() - at);
      if (write(in_pipe[1], input.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    close(in_pipe[1]);
  });
  ProgramRun run;
  std::thread err_reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) run.err.append(buf, static_cast<std::size_t>(n));
  });
  char buf[65536];
  for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) > 0;) run.out.append(buf, static_cast<std::size_t>(n));
  feeder.join();
  err_reader.join();
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

}  // namespace zk::batch::testing

#endif  // ZK_TEST_SUPPORT_PROGRAM_RUN_H_
