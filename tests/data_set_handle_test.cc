// Data sets chosen at run time through libZKDRV100.so: a handle made with
// a changed copy of the sample prices the changed code differently and
// every other claim the same; a broken set makes no handle; and a broken
// set named by ZKPPS_DATA_SET leaves ZKDRV100 pricing nothing.
//
// The program is also its own helper process:
//   data_set_handle_test --probe   prices one claim through ZKDRV100 three
//       times and prints each status, the last error, whether zk_pricer_new
//       made a handle, zk_data_set() and ZKDRV100's set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pricing/records.h"
#include "test_support/claims.h"
#include "test_support/data_set_copy.h"
#include "test_support/program_run.h"
#include "test_support/test_dir.h"
#include "tools/claim_mix.h"
#include "zkpps.h"

namespace zk {
namespace {

using testing::DataSetCopy;

// Owns a handle and frees it when the test ends, also when an ASSERT returns early. Copying is
// deleted because two owners would free the same handle twice.
struct Handle {
  explicit Handle(zk_pricer* handle) : p(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { zk_pricer_free(p); }
  zk_pricer* p;
};

// Copies the fingerprint into a string, with an empty one for a null pointer. A null handle asks
// for the set that ZKDRV100 itself uses.
std::string Fingerprint(const zk_pricer* p) {
  zk_data_set_info info{};
  EXPECT_EQ(zk_pricer_data_set(p, &info), ZK_STATUS_OK);
  return info.fingerprint != nullptr ? info.fingerprint : "";
}

TEST(DataSetHandleTest, ChangedCopyPricesOnlyTheChangedCodeDifferently) {
  const DataSetCopy copy(ZK_DATA_DIR);
  testing::ChangeOneValue(copy);
  // Starts as a non-null mark, so the check for null below shows that a successful call clears it.
  char* error = reinterpret_cast<char*>(1);
  Handle changed(zk_pricer_new_with_data_set(copy.path().c_str(), &error));
  ASSERT_NE(changed.p, nullptr) << error;
  EXPECT_EQ(error, nullptr);
  Handle builtin(zk_pricer_new());
  ASSERT_NE(builtin.p, nullptr);

  zk_data_set_info info{};
  ASSERT_EQ(zk_pricer_data_set(changed.p, &info), ZK_STATUS_OK);
  EXPECT_STREQ(info.name, "changed");
  EXPECT_STREQ(info.revision, "2");
  EXPECT_EQ(info.official, 0);
  EXPECT_NE(Fingerprint(changed.p), Fingerprint(builtin.p));
  // With no other set chosen for the process, ZKDRV100 prices from the same set as a plain new
  // handle.
  EXPECT_EQ(Fingerprint(nullptr), Fingerprint(builtin.p));

  // The changed code in the changed year, then the realistic mix with the
  // changed code on every seventh claim.
  BillRecord bill = testing::PaidClaim(testing::kChangedThruDate).CbsaCode(testing::kChangedCbsaCode);
  PpsRecord want, got;
  ASSERT_EQ(zk_pricer_price(builtin.p, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&want)), 0);
  ASSERT_EQ(zk_pricer_price(changed.p, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&got)), 0);
  EXPECT_LT(std::string(got.rtc, 2), "50");
  EXPECT_NE(std::string(reinterpret_cast<const char*>(&got), sizeof got),
            std::string(reinterpret_cast<const char*>(&want), sizeof want));
  tools::ClaimMix mix(7);
  int differ = 0;
  for (int n = 0; n < 20000; ++n) {
    mix.Next(bill);
    // Puts the changed code on claims 0, 7, 14 and so on, 2858 of the 20000, so that the mix is
    // sure to reach it.
    if (n % 7 == 0) std::memcpy(bill.cbsa_code, testing::kChangedCbsaCode, 5);
    // Pricing writes into the claim as well as the result, so each handle gets its own copy and
    // both records are compared afterwards.
    BillRecord again = bill;
    zk_pricer_price(builtin.p, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&want));
    zk_pricer_price(changed.p, reinterpret_cast<char*>(&again), reinterpret_cast<char*>(&got));
    const bool same = std::memcmp(&want, &got, sizeof want) == 0 && std::memcmp(&bill, &again, sizeof bill) == 0;
    // Only the changed code in 2009 may price differently, and not when the claim brings its own
    // special wage index, since the table value is then not used.
    const bool may_differ = std::memcmp(bill.cbsa_code, testing::kChangedCbsaCode, 5) == 0 &&
                            std::memcmp(bill.thru_date, "2009", 4) == 0 && bill.special_pmt_ind[0] != '1';
    if (!same) {
      ++differ;
      ASSERT_TRUE(may_differ) << "claim " << n << " priced differently";
    }
  }
  // Without this the loop would also pass if the changed value had no effect at all.
  EXPECT_GT(differ, 0);
}

class BrokenHandleTest : public ::testing::TestWithParam<testing::BrokenSet> {};

// Runs once for each way of breaking the set. The reason must start with the path of the file at
// fault and name the rule it breaks.
TEST_P(BrokenHandleTest, MakesNoHandleAndSaysWhy) {
  const DataSetCopy copy(ZK_DATA_DIR);
  GetParam().breaks(copy);
  char* error = nullptr;
  zk_pricer* p = zk_pricer_new_with_data_set(copy.path().c_str(), &error);
  EXPECT_EQ(p, nullptr);
  ASSERT_NE(error, nullptr);
  // The message belongs to the caller, so it is copied before it is freed and can still be printed
  // by the checks below.
  const std::string reason = error;
  zk_error_free(error);
  // rfind with position 0 tests for a prefix only.
  EXPECT_EQ(reason.rfind(copy / GetParam().file, 0), 0u) << reason;
  EXPECT_NE(reason.find(GetParam().rule), std::string::npos) << reason;
  // A caller that does not want the reason may pass null for it.
  EXPECT_EQ(zk_pricer_new_with_data_set(copy.path().c_str(), nullptr), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenHandleTest, ::testing::ValuesIn(testing::BrokenSets()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Runs this same program again as a child, so that ZKDRV100 starts fresh with the variable set.
// The variable stays set until the child has ended, as env lives to the end of the function.
batch::testing::ProgramRun ProbeWith(const std::string& dir) {
  const testing::ScopedEnv env("ZKPPS_DATA_SET", dir);
  return batch::testing::RunProgram("/proc/self/exe", {"--probe"}, "");
}

TEST(DataSetEnvironmentTest, BrokenSetGivesItsOwnStatusOnEveryCall) {
  const DataSetCopy copy(ZK_DATA_DIR);
  // Picked by position: the set with a missing row has to stay at index 2, because the message
  // expected below is about row counts.
  testing::BrokenSets()[2].breaks(copy);  // a row fewer
  const batch::testing::ProgramRun run = ProbeWith(copy.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string status = std::to_string(ZK_STATUS_DATA_SET_BROKEN);
  // The first line of the output holds the three statuses, so the failure must be repeated on
  // later calls and not only reported once.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "status " + status + " " + status + " " + status) << run.out;
  EXPECT_NE(run.out.find("error 'ZKPPS_DATA_SET: " + copy / testing::kSampleMsaFile + ": "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("the MSA code table needs 65 and 323"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("result untouched\n"), std::string::npos) << run.out;
  // zk_pricer_new refuses as well; it does not fall back to the built-in set.
  EXPECT_NE(run.out.find("handle none\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("label ''\nset refused\n"), std::string::npos) << run.out;
}

TEST(DataSetEnvironmentTest, GoodSetIsTheDriversFromTheFirstCall) {
  const DataSetCopy copy(ZK_DATA_DIR);
  testing::ChangeOneValue(copy);
  const batch::testing::ProgramRun run = ProbeWith(copy.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("status 0 0 0\nerror ''\n"), std::string::npos) << run.out;
  // The label from zk_data_set() stays 'sample' while ZKDRV100 prices from the changed set; the
  // name and revision in use come from zk_pricer_data_set.
  EXPECT_NE(run.out.find("handle made\nlabel 'sample'\nset changed 2 "), std::string::npos) << run.out;
}

// Prints its findings in a fixed order, and the tests match some of them across line ends, so
// moving or rewording a line breaks them. It returns 0 even when pricing fails, as the failure is
// in the text.
int Probe() {
  BillRecord bill = testing::PaidClaim(testing::kChangedThruDate).CbsaCode(testing::kChangedCbsaCode);
  PpsRecord pps;
  // Fills the result with a mark; if the first byte of the return code is still '#' after the
  // calls, the result counts as untouched.
  std::memset(&pps, '#', sizeof pps);
  std::printf("status");
  for (int i = 0; i < 3; ++i)
    std::printf(" %d", ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps)));
  std::printf("\nerror '%s'\n", ZKDRV100_last_error());
  std::printf("result %s\n", pps.rtc[0] == '#' ? "untouched" : "written");
  zk_pricer* p = zk_pricer_new();
  std::printf("handle %s\n", p != nullptr ? "made" : "none");
  zk_pricer_free(p);
  std::printf("label '%s'\n", zk_data_set());
  zk_data_set_info info{};
  if (zk_pricer_data_set(nullptr, &info) == ZK_STATUS_OK) {
    std::printf("set %s %s %s\n", info.name, info.revision, info.fingerprint);
  } else {
    std::printf("set refused\n");
  }
  return 0;
}

}  // namespace
}  // namespace zk

int main(int argc, char** argv) {
  // Has to come before the tests are run, or the child would run them too and start children of
  // its own.
  if (argc == 2 && std::strcmp(argv[1], "--probe") == 0) return zk::Probe();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
