// Careless callers of libZKDRV100.so: threads that call ZKDRV100 at the
// same time, and a program that finds the driver through a relative
// LD_LIBRARY_PATH entry and changes its directory before its first claim.
//
// The program is also the helper process of the second:
//   driver_callers_test --chdir-and-price DIR   changes to DIR, prices a
//       2010 claim through ZKDRV100 and a handle, and prints the outcomes
//       and where the driver and the 10.0 calculator were loaded from.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pricing/records.h"
#include "test_support/claims.h"
#include "test_support/test_dir.h"
#include "tools/claim_mix.h"
#include "zkpps.h"

#if !defined(ZK_DRIVER_FILE) || !defined(ZK_DRIVER_SONAME) || !defined(ZK_CALCULATOR_DIR)
#error "ZK_DRIVER_FILE, ZK_DRIVER_SONAME and ZK_CALCULATOR_DIR name the driver library, its SONAME and the calculators' directory"
#endif
#ifndef ZK_PLANTED_CALCULATOR
#error "ZK_PLANTED_CALCULATOR names the planted libZKCAL100.so"
#endif

namespace zk {
namespace {

constexpr std::size_t kBill = ZK_BILL_RECORD_SIZE;
constexpr std::size_t kPps = ZK_PPS_RECORD_SIZE;

std::string Claims(int count, std::uint64_t seed) {
  tools::ClaimMix mix(seed);
  std::string claims;
  for (int n = 0; n < count; ++n) {
    BillRecord bill;
    mix.Next(bill);
    if (n % 3 == 0) bill.detail_flag[0] = 'T';
    claims.append(reinterpret_cast<const char*>(&bill), sizeof bill);
  }
  return claims;
}

// Each claim after the call and its result, priced alone through a handle.
std::string Priced(const std::string& claims) {
  zk_pricer* p = zk_pricer_new();
  std::string out;
  char pps[kPps];
  for (std::size_t at = 0; at < claims.size(); at += kBill) {
    std::string bill = claims.substr(at, kBill);
    zk_pricer_price(p, bill.data(), pps);
    out.append(bill).append(pps, kPps);
  }
  zk_pricer_free(p);
  return out;
}

// Two threads calling ZKDRV100 over claims of different wage areas: the
// driver's rate records are shared, so without the driver's lock one
// thread's lookup lands between the other's lookup and its calculator and
// pays a claim another area's rate, with "00".
TEST(DriverCallersTest, TwoThreadsCallingTheDriverAtOnceGetEveryResultRight) {
  constexpr int kClaims = 5000;
  constexpr int kRounds = 40;
  const std::string claims[2] = {Claims(kClaims, 101), Claims(kClaims, 202)};
  const std::string want[2] = {Priced(claims[0]), Priced(claims[1])};
  std::atomic<int> wrong[2] = {0, 0};
  std::atomic<int> reasons[2] = {0, 0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      char pps[kPps];
      std::string bill(kBill, ' ');
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < kClaims; ++i) {
          bill.assign(claims[t], i * kBill, kBill);
          ZKDRV100(bill.data(), pps);
          const std::size_t at = i * (kBill + kPps);
          if (want[t].compare(at, kBill, bill) != 0 || want[t].compare(at + kBill, kPps, pps, kPps) != 0)
            wrong[t].fetch_add(1);
          if (ZKDRV100_last_error()[0] != '\0') reasons[t].fetch_add(1);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong[0].load() + wrong[1].load(), 0) << "of " << 2 * kClaims * kRounds << " calls";
  EXPECT_EQ(reasons[0].load() + reasons[1].load(), 0);
}

// A program that finds the driver through the relative entry "lib" of
// LD_LIBRARY_PATH and then changes its directory: the calculators still
// come from beside the driver, never from a "lib" below the new directory.
TEST(DriverCallersTest, RelativeLibraryPathThenChdirLoadsTheCalculatorsBesideTheDriver) {
  testing::TestDir dir;
  namespace fs = std::filesystem;
  const fs::path home = fs::canonical(dir.path());
  // An installation's layout: the driver under its SONAME, the calculators
  // in its private directory. The planted copies lie where the same
  // relative paths lead from the new directory.
  fs::create_directories(home / "lib" / "zkpps");
  fs::create_directories(home / "elsewhere" / "lib" / "zkpps");
  fs::copy_file(ZK_DRIVER_FILE, home / "lib" / ZK_DRIVER_SONAME);
  // The calculators and the core library they share.
  for (const char* name : {"ZKCAL062", "ZKCAL070", "ZKCAL071", "ZKCAL080", "ZKCAL091", "ZKCAL100", "zkpps_core"}) {
    const std::string file = std::string("lib") + name + ".so";
    fs::copy_file(fs::path(ZK_CALCULATOR_DIR) / file, home / "lib" / "zkpps" / file);
  }
  fs::copy_file(ZK_PLANTED_CALCULATOR, home / "elsewhere" / "lib" / "libZKCAL100.so");
  fs::copy_file(ZK_PLANTED_CALCULATOR, home / "elsewhere" / "lib" / "zkpps" / "libZKCAL100.so");
  // The core library the calculators need comes from beside them too,
  // never from the library path.
  fs::copy_file(ZK_PLANTED_CALCULATOR, home / "elsewhere" / "lib" / "libzkpps_core.so");

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    if (chdir(home.c_str()) != 0) _exit(126);
    setenv("LD_LIBRARY_PATH", "lib", 1);
    execl("/proc/self/exe", "driver_callers_test", "--chdir-and-price", "elsewhere", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << got;
  const std::string lib = (home / "lib").string();
  EXPECT_EQ(got,
            "ZKDRV100: status=0 rtc=00 version=C10.0 rate=000014014\n"
            "handle: status=0 rtc=00 version=C10.0 rate=000014014\n"
            "driver from " + lib + "\n"
            "calculator from " + lib + "/zkpps\n"
            "core from " + lib + "/zkpps\n");
}

// ---- The helper process. ----

// The directory a pricer library named `name` was mapped from, or "".
std::string LoadedFrom(const char* name) {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return "";
  std::string found;
  char line[4096];
  while (found.empty() && std::fgets(line, sizeof line, maps) != nullptr) {
    const char* path = std::strchr(line, '/');
    if (path == nullptr || std::strstr(path, name) == nullptr) continue;
    found = path;
    found = found.substr(0, found.rfind('/'));
  }
  std::fclose(maps);
  return found;
}

int ChdirAndPrice(const char* where) {
  if (chdir(where) != 0) {
    std::perror(where);
    return 1;
  }
  const BillRecord claim = testing::PaidClaim("20100615").WithSpecialWageIndex("010000");
  auto show = [](const char* who, int status, const PpsRecord& pps) {
    std::printf("%s: status=%d rtc=%.2s version=%.5s rate=%.9s\n", who, status, pps.rtc, pps.calc_version,
                pps.composite_rate);
  };
  BillRecord bill = claim;
  PpsRecord pps;
  show("ZKDRV100", ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps)), pps);
  zk_pricer* p = zk_pricer_new();
  bill = claim;
  show("handle", zk_pricer_price(p, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps)), pps);
  zk_pricer_free(p);
  std::printf("driver from %s\n", LoadedFrom("/libZKDRV100.so").c_str());
  std::printf("calculator from %s\n", LoadedFrom("/libZKCAL100.so").c_str());
  std::printf("core from %s\n", LoadedFrom("/libzkpps_core.so").c_str());
  return 0;
}

}  // namespace
}  // namespace zk

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--chdir-and-price") == 0) return zk::ChdirAndPrice(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
