// Opening the browser never puts the form's token on a command line, where
// every local user reads it in /proc/<pid>/cmdline: the opener is given a
// page only the user can read, which leads to the address, and the page is
// gone when the run ends. The printed address stays.
//
// A stand-in `xdg-open` first in PATH records what it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "manager/manager.h"
#include "manager/manager_state.h"
#include "manager/platform/dsgrun.h"
#include "test_support/test_dir.h"

namespace zk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::ReadFile;
using testing::ScopedEnv;

TEST(BrowserToken, TheOpenerIsGivenAPrivatePageNeverTheAddress) {
  testing::TestDir scratch_dir;
  const fs::path& scratch = scratch_dir.path();
  const fs::path bin = scratch / "bin", runtime = scratch / "runtime", log = scratch / "opened.txt";
  fs::create_directories(bin);
  fs::create_directories(runtime);
  {
    std::ofstream opener(bin / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log.string() << ".part'\nmv '" << log.string() << ".part' '"
           << log.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
  ScopedEnv display("DISPLAY", ":99");
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.string());

  std::FILE* announce = std::tmpfile();
  ASSERT_NE(announce, nullptr);
  dialog::Options options;
  options.open_browser = true;
  options.announce = announce;
  options.screenset_dir = ZK_SCREENSET_DIR;
  dialog::Configure(options);
  static ManagerState state;
  Today today;
  std::memcpy(today.date, "20101215", 8);
  InitManagerState(state, today);
  auto call = std::async(std::launch::async, [] {
    return DSGRUN(&state.control, reinterpret_cast<char*>(&state.form), sizeof state.form);
  });

  for (int i = 0; i < 500 && !fs::exists(log); ++i) std::this_thread::sleep_for(10ms);
  const std::string url = dialog::Url();
  ASSERT_FALSE(url.empty()) << dialog::LastErrorText();
  const std::string token = url.substr(url.find('/', 7) + 1, 32);
  ASSERT_TRUE(fs::exists(log)) << "the opener was never started";

  // What the opener was given: one path, without the token.
  std::vector<std::string> args;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0].find(token), std::string::npos) << "the token is on the opener's command line: " << args[0];
  const fs::path page(args[0]);
  EXPECT_EQ(page.parent_path().parent_path(), runtime);

  // The page: only the user reads it, in a directory only the user enters,
  // and it leads to the address.
  struct stat file {}, dir {};
  ASSERT_EQ(::lstat(page.c_str(), &file), 0);
  ASSERT_EQ(::lstat(page.parent_path().c_str(), &dir), 0);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(file.st_uid, ::getuid());
  EXPECT_TRUE(S_ISDIR(dir.st_mode));
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  EXPECT_NE(ReadFile(page).find("url=" + url + "\""), std::string::npos) << ReadFile(page);

  // The printed address stays, for the user to copy.
  std::fflush(announce);
  std::rewind(announce);
  std::string printed(4096, '\0');
  printed.resize(std::fread(printed.data(), 1, printed.size(), announce));
  EXPECT_NE(printed.find("The form is at " + url), std::string::npos) << printed;

  // The run ends: the page and its directory are gone.
  dialog::Shutdown();
  EXPECT_EQ(call.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(fs::exists(page));
  EXPECT_FALSE(fs::exists(page.parent_path()));

  std::fclose(announce);
}

}  // namespace
}  // namespace zk
