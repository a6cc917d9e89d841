// The batch mode's outputs when the run does not complete: killed, out of
// room, unable to read, or given a standard output that is one of its own
// files. ZKMGR100 runs as a child process, as a user runs it; the limits,
// signals and descriptors are the child's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/test_dir.h"
#include "tools/claim_mix.h"

namespace {

namespace fs = std::filesystem;
using zk::testing::ReadFile;
using zk::testing::TestDir;
using zk::testing::WriteFile;

// Checks the files, exit status and message that a batch run leaves behind when something stops
// it. Start forks the program with the descriptors described by Stdio, RunProgram also waits and
// reduces the status to one number, and Partials lists temporary files. The fixture writes the
// same generated claims into its directory before each test. Tests put known contents under an
// output name, disturb the run, then check that the name holds the old contents or a whole new
// output, and that a .partial- file remains only after SIGKILL.
constexpr std::uint64_t kLines = 20000;  // about five pieces of the input
constexpr char kOld[] = "what the file held before the run\n";

// The seed is fixed, so every call gives the same text for the same n. Line numbers start at 1, as
// in the messages the program prints.
std::string Claims(std::uint64_t n) {
  zk::tools::ClaimMix mix(11);
  std::string all, line;
  for (std::uint64_t i = 1; i <= n; ++i) {
    mix.NextLine(line, i, 997);
    all += line;
  }
  return all;
}

struct Stdio {
  std::string in = "/dev/null";  // a path, or "" to keep in_fd
  int in_fd = -1;
  std::string out = "/dev/null";  // a path, or "" to keep out_fd (-1: closed)
  int out_fd = -1;
  int out_flags = O_WRONLY | O_CREAT | O_TRUNC;
  std::string err;               // where standard error goes
};

// The signals a user or the host may send whose default action ends the
// process (the synchronous faults of a broken program aside).
std::vector<int> EndingSignals() {
  std::vector<int> all = {SIGHUP,  SIGINT, SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                          SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR, SIGSTKFLT};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back(sig);
  return all;
}
const std::vector<int> kEndingSignals = EndingSignals();

// Starts ZKMGR100 with `args`; with `fsize`, under that file-size limit.
pid_t Start(const std::vector<std::string>& args, const Stdio& io, std::optional<rlim_t> fsize = {}) {
  std::vector<std::string> all = {ZK_ZKMGR100};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe after fork().
  const int in = io.in.empty() ? io.in_fd : open(io.in.c_str(), O_RDONLY);
  const int out = io.out.empty() ? io.out_fd : open(io.out.c_str(), io.out_flags, 0644);
  const int err = open(io.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 2) < 0) _exit(120);
  if (out < 0 ? close(1) < 0 : dup2(out, 1) < 0) _exit(120);
  // As from an interactive shell, whatever the test was started from
  // (a background job ignores SIGINT, nohup SIGHUP).
  for (int sig : kEndingSignals) signal(sig, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  // A signal whose default dumps core leaves none in the build tree.
  const rlimit no_core = {0, 0};
  if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(121);
  if (fsize) {
    const rlimit limit = {*fsize, *fsize};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(121);
  }
  execv(argv[0], argv.data());
  _exit(122);
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Adding 1000 to a signal number keeps it clear of exit statuses, which end at 255: a run ended by
// SIGKILL gives 1009.
int RunProgram(const std::vector<std::string>& args, const Stdio& io, std::optional<rlim_t> fsize = {}) {
  const int status = Wait(Start(args, io, fsize));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// The temporary files left in `dir`.
std::vector<std::string> Partials(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".partial-") != std::string::npos) found.push_back(e.path().string());
  return found;
}

class BatchOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    claims_ = Claims(kLines);
    WriteFile(dir_ / "claims.txt", claims_);
    io_.err = dir_ / "err.txt";
  }
  // The common arguments come first and the caller's are appended. Tests that need another input
  // pass their own full list instead.
  std::vector<std::string> Args(std::vector<std::string> more) {
    std::vector<std::string> args = {"--batch", dir_ / "claims.txt", "--run-date", "2024-05-01", "--quiet",
                                     "--accept-rejects"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::string Err() { return ReadFile(dir_ / "err.txt"); }

  TestDir dir_;
  std::string claims_;
  Stdio io_;
};

// ---- Killed in the middle: the name keeps its old contents.

class KilledRunTest : public BatchOutputTest, public ::testing::WithParamInterface<int> {};

// Runs with an old priced.txt and no report.txt, so it checks both a name that must keep its
// contents and one that must not appear.
TEST_P(KilledRunTest, LeavesTheOldFileAndAPartialOneOnlyWhenKilledOutright) {
  const int sig = GetParam();
  const std::string out = dir_ / "priced.txt", report = dir_ / "report.txt";
  WriteFile(out, kOld);
  // Standard input is a pipe kept open, so the run is in the middle of
  // its input when the signal comes.
  int feed[2];
  // Close-on-exec keeps the program from inheriting the pipe's write end. The copy that Start
  // places on descriptor 0 remains open.
  ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
  io_.in.clear();
  io_.in_fd = feed[0];
  const pid_t pid = Start({"--batch", "-", "--report", report, "--output", "records", "--output-file", out,
                           "--threads", "3", "--quiet"},
                          io_);
  // From here the child is the only reader of the pipe.
  close(feed[0]);
  // These are 1000 lines of 124 bytes, a 123-byte record and its newline. At 124,000 bytes they
  // exceed the usual 64 KiB pipe buffer, so the write completes only once the program is reading.
  const std::string some = claims_.substr(0, 1000 * 124);
  ASSERT_EQ(write(feed[1], some.data(), some.size()), static_cast<ssize_t>(some.size()));
  // Until both temporary files hold lines.
  for (int i = 0; i < 500; ++i) {
    // Polls for up to five seconds, 500 rounds of 10 ms. A signal sent before both files held data
    // would not test an interrupted write.
    const std::vector<std::string> partial = Partials(dir_.path());
    bool written = partial.size() == 2;
    for (const std::string& p : partial) written = written && fs::file_size(p) > 0;
    if (written) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(Partials(dir_.path()).size(), 2u);
  kill(pid, sig);
  int status = 0;
  for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Once waitpid has collected the child its pid is gone and this probe fails. Success means the
  // ten seconds ran out, so the child is killed and collected before the test goes on.
  if (kill(pid, 0) == 0) {
    ADD_FAILURE() << "the run outlived the signal";
    kill(pid, SIGKILL);
    status = Wait(pid);
  }
  // The write end stays open until now, so the run could not have ended through end of input.
  close(feed[1]);
  // The run must die from the signal itself; an ordinary exit after tidying up does not count.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
  EXPECT_EQ(ReadFile(out), kOld);
  EXPECT_FALSE(fs::exists(report));
  const std::vector<std::string> left = Partials(dir_.path());
  // SIGKILL cannot be caught, so the program has no chance to remove its temporary files. After
  // the other signals none may remain.
  if (sig == SIGKILL) {
    ASSERT_EQ(left.size(), 2u) << "a run killed outright leaves its partial files, named as such";
    for (const std::string& p : left)
      EXPECT_TRUE(p.starts_with(out + ".partial-") || p.starts_with(report + ".partial-")) << p;
  } else {
    EXPECT_TRUE(left.empty()) << left[0];
  }
}

// SIGKILL, and every signal a user or the host may send that ends the
// process by default: a soft CPU limit (SIGXCPU), a timer, a signal of
// the program's own use (SIGUSR1), a real-time one.
INSTANTIATE_TEST_SUITE_P(Signals, KilledRunTest,
                         ::testing::ValuesIn([] {
                           std::vector<int> all = {SIGKILL};
                           all.insert(all.end(), kEndingSignals.begin(), kEndingSignals.end());
                           return all;
                         }()),
                         [](const auto& p) {
                           const char* name = sigabbrev_np(p.param);
                           return name != nullptr ? std::string(name) : "RT" + std::to_string(p.param);
                         });

TEST_F(BatchOutputTest, TwoRunsIntoOneFileLeaveOneWholeOutput) {
  const std::string out = dir_ / "priced.txt";
  const std::vector<std::string> args = Args({"--output", "records", "--output-file", out, "--threads", "2"});
  ASSERT_EQ(RunProgram(args, io_), 0) << Err();
  const std::string whole = ReadFile(out);
  // Each output line is the 123-byte claim, the 108-byte result and a newline, 232 bytes in all.
  ASSERT_EQ(whole.size(), kLines * 232);
  // Both runs write the same output at the same time, so whichever finishes last must leave
  // exactly the bytes of the single run.
  const pid_t a = Start(args, io_), b = Start(args, io_);
  const int sa = Wait(a), sb = Wait(b);
  EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  EXPECT_TRUE(ReadFile(out) == whole);
  EXPECT_TRUE(Partials(dir_.path()).empty());
}

TEST_F(BatchOutputTest, NewFileGetsTheUsualPermissionsAndAReplacedOneKeepsItsOwn) {
  const std::string fresh = dir_ / "fresh.txt", kept = dir_ / "kept.txt";
  WriteFile(kept, kOld);
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the new
  // file is expected to have 0666 & ~022 = 0644.
  const mode_t mask = umask(022);
  umask(mask);
  ASSERT_EQ(RunProgram(Args({"--report", fresh, "--output", "csv", "--output-file", kept}), io_), 0) << Err();
  EXPECT_EQ(fs::status(fresh).permissions(), static_cast<fs::perms>(0666 & ~mask));
  EXPECT_EQ(fs::status(kept).permissions(), static_cast<fs::perms>(0640));
}

// ---- Out of room: the message names the last line written whole.

struct FullCase {
  const char* name;
  const char* output;  // "report", "records", "csv"
  bool to_stdout;
  int threads;
};

class FullTest : public BatchOutputTest, public ::testing::WithParamInterface<FullCase> {};

TEST_P(FullTest, WriteErrorNamesTheLastLineWrittenWhole) {
  const FullCase& c = GetParam();
  const std::string file = dir_ / "out.txt";
  std::vector<std::string> args;
  if (c.output == std::string("report")) {
    args = {"--report", c.to_stdout ? "-" : file};
  } else {
    args = {"--output", c.output, "--output-file", c.to_stdout ? "-" : file};
    if (c.output == std::string("csv")) args.push_back("--header");
  }
  args.insert(args.end(), {"--threads", std::to_string(c.threads)});
  // The whole output, without a limit.
  io_.out = dir_ / "stdout.txt";
  ASSERT_EQ(RunProgram(Args(args), io_), 0) << Err();
  const std::string whole = ReadFile(c.to_stdout ? io_.out : file);
  fs::remove(file);
  // Past the first piece of the input, in the middle of a line.
  const rlim_t limit = 1'000'003;
  ASSERT_GT(whole.size(), limit);
  const std::string prefix = whole.substr(0, limit);
  std::uint64_t last = 0;
  if (c.output == std::string("report")) {
    // Lines of 134 bytes; the last detail line among the whole ones.
    for (std::size_t at = 0; at + 134 <= prefix.size(); at += 134) {
      const std::string number = prefix.substr(at + 1, 11);
      if (number.find_first_not_of(' ') != std::string::npos &&
          number.find_first_not_of(" 0123456789") == std::string::npos)
        last = std::stoull(number);
    }
  } else {
    last = static_cast<std::uint64_t>(std::count(prefix.begin(), prefix.end(), '\n'));
    if (c.output == std::string("csv")) last -= 2;  // the data-set line and the header
  }
  ASSERT_GT(last, 4000u);
  EXPECT_EQ(RunProgram(Args(args), io_, limit), 2);
  const std::string name = c.to_stdout ? "standard output" : "'" + file + "'";
  EXPECT_NE(Err().find("cannot write " + name + " after line " + std::to_string(last) + ": File too large"),
            std::string::npos)
      << Err();
  if (c.to_stdout) {
    EXPECT_TRUE(ReadFile(io_.out) == prefix) << "standard output keeps what was written";
  } else {
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_TRUE(Partials(dir_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FullTest,
    ::testing::Values(FullCase{"RecordsOneThread", "records", false, 1},
                      FullCase{"RecordsThreeThreads", "records", false, 3},
                      FullCase{"RecordsEightThreadsToStdout", "records", true, 8},
                      FullCase{"CsvThreeThreads", "csv", false, 3},
                      FullCase{"CsvOneThreadToStdout", "csv", true, 1},
                      FullCase{"ReportThreeThreads", "report", false, 3},
                      FullCase{"ReportFourThreadsToStdout", "report", true, 4}),
    [](const auto& p) { return std::string(p.param.name); });

// Writes to this device fail with no space left. No line has been written whole by then, so the
// expected message names none.
TEST_F(BatchOutputTest, FullDeviceBeforeAnyLine) {
  io_.out = "/dev/full";
  io_.out_flags = O_WRONLY;
  EXPECT_EQ(RunProgram(Args({"--output", "records"}), io_), 2);
  EXPECT_NE(Err().find("cannot write standard output: No space left on device"), std::string::npos) << Err();
}

TEST_F(BatchOutputTest, ReadErrorKeepsTheOldOutputs) {
  // Reading this process's memory at address 0 fails (EIO).
  const std::string report = dir_ / "report.txt";
  WriteFile(report, kOld);
  // The arguments are spelled out because Args would read the ordinary claims file.
  EXPECT_EQ(RunProgram({"--batch", "/proc/self/mem", "--report", report, "--quiet"}, io_), 2);
  EXPECT_NE(Err().find("cannot read"), std::string::npos) << Err();
  EXPECT_EQ(ReadFile(report), kOld);
  EXPECT_TRUE(Partials(dir_.path()).empty());
}

// ---- Standard output that is one of the run's own files.

struct StdoutCase {
  const char* name;
  std::vector<std::string> args;  // "@claims" and "@both": files in the test's directory
  bool input_on_stdin;
  const char* stdout_file;        // appended to, as by >>
  const char* says;
};

class StdoutTest : public BatchOutputTest, public ::testing::WithParamInterface<StdoutCase> {};

TEST_P(StdoutTest, IsRefusedBeforeAnythingIsWritten) {
  const StdoutCase& c = GetParam();
  WriteFile(dir_ / "both.txt", kOld);
  std::vector<std::string> args;
  // The table's rows are made before any test directory exists, so the placeholders are replaced
  // by real paths only here.
  for (const std::string& a : c.args) args.push_back(a == "@claims" ? dir_ / "claims.txt" : a == "@both" ? dir_ / "both.txt" : a);
  if (c.input_on_stdin) io_.in = dir_ / "claims.txt";
  io_.out = dir_ / c.stdout_file;
  // Opened without O_TRUNC, so opening leaves the file as it was and any change found below must
  // come from the program.
  io_.out_flags = O_WRONLY | O_APPEND;
  EXPECT_EQ(RunProgram(args, io_), 2);
  EXPECT_NE(Err().find(c.says), std::string::npos) << Err();
  EXPECT_EQ(ReadFile(dir_ / "both.txt"), kOld);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 2,480,000 bytes.
  EXPECT_TRUE(ReadFile(dir_ / "claims.txt") == claims_);
  EXPECT_TRUE(Partials(dir_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StdoutTest,
    ::testing::Values(
        StdoutCase{"RecordsIntoTheReportFile", {"--batch", "@claims", "--report", "@both", "--output", "records"},
                   false, "both.txt", "the report and the --output records cannot go to the same file"},
        StdoutCase{"ReportIntoTheRecordsFile",
                   {"--batch", "@claims", "--report", "-", "--output", "csv", "--output-file", "@both"}, false,
                   "both.txt", "the report and the --output records cannot go to the same file"},
        StdoutCase{"ReportAppendedToTheInput", {"--batch", "@claims"}, false, "claims.txt",
                   "standard output is the input file"},
        StdoutCase{"StdinAppendedToItself", {"--batch", "-", "--output", "records"}, true, "claims.txt",
                   "standard output is the input file"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Standard output closed: the first file the run opens is not
// standard output.

TEST_F(BatchOutputTest, ClosedStandardOutputTakesNoneOfTheOutputs) {
  const std::string out = dir_ / "priced.txt";
  const std::vector<std::string> args = {"--batch", "-", "--report", "-", "--output", "records",
                                         "--output-file", out, "--quiet", "--accept-rejects"};
  io_.in = dir_ / "claims.txt";
  ASSERT_EQ(RunProgram(args, io_), 0) << Err();
  const std::string records = ReadFile(out);
  ASSERT_EQ(records.size(), kLines * 232);
  fs::remove(out);
  io_.out.clear();  // closed, as by >&-
  EXPECT_EQ(RunProgram(args, io_), 0) << Err();
  EXPECT_TRUE(ReadFile(out) == records) << "the report went into the records file";
  EXPECT_TRUE(Partials(dir_.path()).empty());
  // A named input opened first is not taken for standard output either.
  io_.in = "/dev/null";
  EXPECT_EQ(RunProgram(Args({"--report", "-", "--output", "records", "--output-file", out}), io_), 0) << Err();
  EXPECT_TRUE(ReadFile(out) == records);
}

// ---- An input file cut short while it is read.

TEST_F(BatchOutputTest, InputCutShortDuringTheRunIsAReadError) {
  const std::string claims = dir_ / "claims.txt", out = dir_ / "priced.txt";
  // The report goes into a pipe that the test reads: with one worker, the
  // first piece's report fills the pipe before the second piece is read.
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  io_.out.clear();
  io_.out_fd = report[1];
  const pid_t pid = Start(Args({"--report", "-", "--output", "records", "--output-file", out, "--threads", "1"}), io_);
  close(report[1]);
  char buf[65536];
  ASSERT_GT(read(report[0], buf, sizeof buf), 0);
  // In the middle of the second piece, and of a line.
  ASSERT_EQ(truncate(claims.c_str(), 1'000'000), 0);
  while (read(report[0], buf, sizeof buf) > 0) {
  }
  close(report[0]);
  const int status = Wait(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << Err();
  EXPECT_NE(Err().find("cannot read '" + claims + "' after line "), std::string::npos) << Err();
  EXPECT_NE(Err().find("the file is shorter than when the run began"), std::string::npos) << Err();
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(Partials(dir_.path()).empty());
}

// ---- Names as long as a name may be: the temporary name is shorter.

TEST_F(BatchOutputTest, OutputNamesUpToTheLongestAreWrittenWhole) {
  const std::string shorter = dir_ / "priced.txt";
  ASSERT_EQ(RunProgram(Args({"--output", "records", "--output-file", shorter}), io_), 0) << Err();
  const std::string records = ReadFile(shorter);
  for (std::size_t length : {241u, 250u, 255u}) {
    // A character of two bytes where a name cut to fit would split it.
    const std::string name = std::string(239, 'n') + "\xc3\xa9" + std::string(length - 241, 'x');
    ASSERT_EQ(name.size(), length);
    const std::string out = dir_ / name;
    WriteFile(out, kOld);
    EXPECT_EQ(RunProgram(Args({"--output", "records", "--output-file", out}), io_), 0) << length << Err();
    EXPECT_TRUE(ReadFile(out) == records) << length;
    EXPECT_TRUE(Partials(dir_.path()).empty()) << length;
  }
}

}  // namespace
