// The pricer handles of libZKDRV100.so end to end, with the real
// calculator libraries: a handle gives the bytes ZKDRV100 gives in a new
// process, alone, beside other handles and in threads of its own.
//
// The program is also its own helper process:
//   pricer_handle_test --through-driver    prices the claims on standard
//       input (123-character records, back to back) through ZKDRV100 and
//       writes each claim after the call and its result record;
//   pricer_handle_test --lone-driver LIB   prices through handles of the
//       driver library LIB, loaded on its own, where no calculator library
//       can be found, and prints what the handles answered.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "pricing/records.h"
#include "test_support/alloc_counter.h"
#include "test_support/claims.h"
#include "test_support/program_run.h"
#include "test_support/test_dir.h"
#include "tools/claim_mix.h"
#include "zkpps.h"

namespace zk {
namespace {

constexpr std::size_t kBill = ZK_BILL_RECORD_SIZE;
constexpr std::size_t kPps = ZK_PPS_RECORD_SIZE;

// A sequence of claims of the realistic mix, some with a few bytes spoilt,
// some of every byte at random, detail asked on about a third.
std::string ClaimSequence(int count, unsigned seed) {
  tools::ClaimMix mix(seed);
  std::mt19937 rng(seed);
  std::string claims;
  for (int n = 0; n < count; ++n) {
    BillRecord bill;
    mix.Next(bill);
    auto* bytes = reinterpret_cast<unsigned char*>(&bill);
    if (rng() % 4 == 0) {
      for (int k = static_cast<int>(rng() % 4); k >= 0; --k)
        bytes[rng() % sizeof bill] = static_cast<unsigned char>(rng());
    }
    if (rng() % 3 == 0) bill.detail_flag[0] = 'T';
    if (rng() % 64 == 0) {
      for (unsigned char& b : std::span(bytes, sizeof bill)) b = static_cast<unsigned char>(rng());
    }
    claims.append(reinterpret_cast<const char*>(&bill), sizeof bill);
  }
  return claims;
}

// What ZKDRV100 gives for `claims` in a new process: for each claim, the
// claim after the call and its result.
std::string ThroughDriverInNewProcess(const std::string& claims) {
  const batch::testing::ProgramRun run =
      batch::testing::RunProgram("/proc/self/exe", {"--through-driver"}, claims);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.size(), claims.size() / kBill * (kBill + kPps));
  return run.out;
}

// The same through one handle, one claim a call.
std::string ThroughHandle(zk_pricer* p, std::string claims) {
  std::string out;
  char pps[kPps];
  for (std::size_t at = 0; at < claims.size(); at += kBill) {
    EXPECT_EQ(zk_pricer_price(p, claims.data() + at, pps), ZK_STATUS_OK) << zk_pricer_last_error(p);
    out.append(claims, at, kBill).append(pps, kPps);
  }
  return out;
}

// The first claim that differs, or "" when none does.
std::string FirstDifference(const std::string& got, const std::string& want) {
  if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (std::size_t at = 0; at < got.size(); at += kBill + kPps) {
    if (got.compare(at, kBill + kPps, want, at, kBill + kPps) != 0)
      return "claim " + std::to_string(at / (kBill + kPps)) + ":\n got " + got.substr(at, kBill + kPps) +
             "\nwant " + want.substr(at, kBill + kPps);
  }
  return "";
}

struct Handle {
  zk_pricer* p = zk_pricer_new();
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { zk_pricer_free(p); }
};

TEST(PricerHandleTest, GivesTheBytesOfTheDriverInANewProcess) {
  const std::string claims = ClaimSequence(20000, 13);
  const std::string want = ThroughDriverInNewProcess(claims);
  Handle alone;
  ASSERT_NE(alone.p, nullptr);
  EXPECT_EQ(FirstDifference(ThroughHandle(alone.p, claims), want), "");

  // Two handles taking turns, each with a sequence of its own, and the
  // process-wide driver between them: none sees the others' rate records.
  const std::string other = ClaimSequence(20000, 14);
  const std::string other_want = ThroughDriverInNewProcess(other);
  Handle a, b;
  std::string got_a, got_b;
  char pps[kPps];
  std::string bill_a = claims, bill_b = other, noise = ClaimSequence(20000, 15);
  for (std::size_t at = 0; at < claims.size(); at += kBill) {
    ASSERT_EQ(zk_pricer_price(a.p, bill_a.data() + at, pps), ZK_STATUS_OK);
    got_a.append(bill_a, at, kBill).append(pps, kPps);
    ZKDRV100(noise.data() + at, pps);
    ASSERT_EQ(zk_pricer_price(b.p, bill_b.data() + at, pps), ZK_STATUS_OK);
    got_b.append(bill_b, at, kBill).append(pps, kPps);
  }
  EXPECT_EQ(FirstDifference(got_a, want), "");
  EXPECT_EQ(FirstDifference(got_b, other_want), "");
}

TEST(PricerHandleTest, ThreadsWithAHandleEachGetTheDriversBytes) {
  const std::string claims = ClaimSequence(10000, 21);
  const std::string want = ThroughDriverInNewProcess(claims);
  constexpr int kThreads = 8;
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Handle h;
      got[static_cast<std::size_t>(t)] = ThroughHandle(h.p, claims);
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(FirstDifference(got[static_cast<std::size_t>(t)], want), "") << "thread " << t;
}

TEST(PricerHandleTest, PriceManyIsOneCallAClaimInOrder) {
  const std::string claims = ClaimSequence(5000, 34);
  const std::string want = ThroughDriverInNewProcess(claims);
  Handle h;
  std::string bills = claims, results(claims.size() / kBill * kPps, '?');
  ASSERT_EQ(zk_pricer_price_many(h.p, bills.data(), results.data(), claims.size() / kBill), ZK_STATUS_OK);
  std::string got;
  for (std::size_t i = 0; i < claims.size() / kBill; ++i)
    got.append(bills, i * kBill, kBill).append(results, i * kPps, kPps);
  EXPECT_EQ(FirstDifference(got, want), "");
  EXPECT_STREQ(zk_pricer_last_error(h.p), "");
  EXPECT_EQ(zk_pricer_price_many(h.p, nullptr, nullptr, 0), ZK_STATUS_OK);
}

TEST(PricerHandleTest, NullHandleOrRecordIsRefusedAndTouchesNothing) {
  Handle h;
  std::string bill = ClaimSequence(1, 3), pps(kPps, '?');
  const std::string bill_before = bill, pps_before = pps;
  EXPECT_EQ(zk_pricer_price(nullptr, bill.data(), pps.data()), ZK_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(zk_pricer_price(h.p, nullptr, pps.data()), ZK_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(zk_pricer_price(h.p, bill.data(), nullptr), ZK_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(zk_pricer_price_many(nullptr, bill.data(), pps.data(), 1), ZK_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(zk_pricer_price_many(h.p, nullptr, pps.data(), 1), ZK_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(zk_pricer_price_many(h.p, bill.data(), nullptr, 1), ZK_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(bill, bill_before);
  EXPECT_EQ(pps, pps_before);
  EXPECT_STREQ(zk_pricer_last_error(nullptr), "");
  zk_pricer_free(nullptr);
}

// Nothing is allocated per call once the handle has priced a claim of each
// window, one at a time or many at once.
TEST(PricerHandleTest, CallsAllocateNothingAfterTheFirstClaimOfEachWindow) {
  Handle h;
  const std::string claims = ClaimSequence(3000, 55);
  std::string bills = claims, results(claims.size() / kBill * kPps, ' ');
  zk_pricer_price_many(h.p, bills.data(), results.data(), claims.size() / kBill);
  bills = claims;
  const std::uint64_t before = testing::AllocationCount();
  for (std::size_t at = 0; at < claims.size(); at += kBill) zk_pricer_price(h.p, bills.data() + at, results.data());
  bills = claims;
  zk_pricer_price_many(h.p, bills.data(), results.data(), claims.size() / kBill);
  EXPECT_EQ(testing::AllocationCount(), before);
  void* volatile seen = std::malloc(8);  // the counter does count
  std::free(seen);
  EXPECT_GT(testing::AllocationCount(), before);
}

// A calculator that cannot be loaded: the handle that needed it answers 97
// and keeps the reason until its next call; other handles and ZKDRV100 keep
// theirs.
TEST(PricerHandleTest, ReasonOfAnUnloadableCalculatorBelongsToItsHandle) {
  testing::TestDir dir;
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&zk_pricer_new), &info), 0);
  const std::string lone = dir / "libZKDRV100.so";
  std::filesystem::copy_file(info.dli_fname, lone);
  const batch::testing::ProgramRun run = batch::testing::RunProgram("/proc/self/exe", {"--lone-driver", lone}, "");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "a 2010: status=1 rtc=97 names the calculator=1\n"
            "b new: reason=''\n"
            "a 2005: status=0 rtc=98 reason=''\n"
            "many: status=1 rtcs=98 97 97 names the calculator=1\n"
            "driver: reason=''\n");
}

// ---- The helper processes. ----

int PriceStandardInputThroughDriver() {
  std::string bill(kBill, ' ');
  char pps[kPps];
  while (std::fread(bill.data(), 1, kBill, stdin) == kBill) {
    ZKDRV100(bill.data(), pps);
    std::fwrite(bill.data(), 1, kBill, stdout);
    std::fwrite(pps, 1, kPps, stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

template <typename F>
F Entry(void* lib, const char* name) {
  F f = nullptr;
  void* symbol = dlsym(lib, name);
  std::memcpy(&f, &symbol, sizeof f);
  if (f == nullptr) {
    std::fprintf(stderr, "no entry %s\n", name);
    std::exit(1);
  }
  return f;
}

int PriceThroughLoneDriver(const char* path) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto pricer_new = Entry<zk_pricer* (*)()>(lib, "zk_pricer_new");
  auto price = Entry<int (*)(zk_pricer*, char*, char*)>(lib, "zk_pricer_price");
  auto price_many = Entry<int (*)(zk_pricer*, char*, char*, size_t)>(lib, "zk_pricer_price_many");
  auto last_error = Entry<const char* (*)(const zk_pricer*)>(lib, "zk_pricer_last_error");
  auto driver_last_error = Entry<const char* (*)()>(lib, "ZKDRV100_last_error");

  const BillRecord y2010 = testing::PaidClaim("20100615");
  const BillRecord y2005 = testing::PaidClaim("20050615");
  auto names_calculator = [](const char* why) { return std::strstr(why, "ZKCAL100") != nullptr ? 1 : 0; };

  zk_pricer* a = pricer_new();
  zk_pricer* b = pricer_new();
  PpsRecord pps;
  BillRecord bill = y2010;
  int status = price(a, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
  std::printf("a 2010: status=%d rtc=%.2s names the calculator=%d\n", status, pps.rtc,
              names_calculator(last_error(a)));
  std::printf("b new: reason='%s'\n", last_error(b));
  bill = y2005;
  status = price(a, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
  std::printf("a 2005: status=%d rtc=%.2s reason='%s'\n", status, pps.rtc, last_error(a));
  BillRecord bills[3] = {y2005, y2010, y2010};
  PpsRecord results[3];
  status = price_many(b, reinterpret_cast<char*>(bills), reinterpret_cast<char*>(results), 3);
  std::printf("many: status=%d rtcs=%.2s %.2s %.2s names the calculator=%d\n", status, results[0].rtc,
              results[1].rtc, results[2].rtc, names_calculator(last_error(b)));
  std::printf("driver: reason='%s'\n", driver_last_error());
  auto pricer_free = Entry<void (*)(zk_pricer*)>(lib, "zk_pricer_free");
  pricer_free(a);
  pricer_free(b);
  return 0;
}

}  // namespace
}  // namespace zk

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--through-driver") == 0) return zk::PriceStandardInputThroughDriver();
  if (argc == 3 && std::strcmp(argv[1], "--lone-driver") == 0) return zk::PriceThroughLoneDriver(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
