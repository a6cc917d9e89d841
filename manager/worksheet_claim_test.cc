// The worksheet of claims the manager itself prices: the dialog loop with
// the built-in driver, then PRINT, against the same fixtures as the
// worksheet's own tests.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/manager.h"
#include "manager/platform/drive.h"
#include "manager/platform/file_routines.h"
#include "manager/print_event.h"
#include "test_support/test_dir.h"
#include "test_support/typed_claim.h"
#include "test_support/worksheet_fixtures.h"
#include "zkpps.h"

namespace zk {
namespace {

using testing::Put;

// Serves as the print event's clock. The header shows the time, so it has to be fixed for a
// byte-for-byte comparison.
TimeOfDay SevenPastThree() { return TimeOfDay{15, 7}; }
int Printed(const char*, const char*, std::uint16_t, std::uint16_t) { return 0; }

// The real driver and file routines; the dialog plays the turns; PRINT runs
// the PRINT event with the fixtures' clock and a print routine that prints
// nothing.
class PricingHost : public ManagerHost {
 public:
  // Each turn pairs an optional edit of the form with the event that ends the turn. A null edit
  // leaves the form as the manager last left it.
  std::deque<std::pair<std::function<void(FormDataBlock&)>, std::string>> turns;
  std::string print_file_at_print;
  std::string print_file_host_path;

  Today ReadToday() override {
    Today t;
    std::memcpy(t.date, testing::kFixturePrintDate, 8);
    return t;
  }
  int RunDialog(DialogControlBlock& control, FormDataBlock& form) override {
    if (turns.empty()) {
      control.error_code[1] = 9;
      return 9;
    }
    auto [type, event] = std::move(turns.front());
    turns.pop_front();
    if (type) type(form);
    Put(form.event, event);
    control.error_code[0] = control.error_code[1] = 0;
    return 0;
  }
  int PriceClaim(BillRecord& bill, PpsRecord& pps) override {
    return ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
  }
  int CreateDir(std::string_view path) override { return CBL_CREATE_DIR(path); }
  int DeleteFile(std::string_view) override { return 0; }  // keep the file to read it
  void Print(ManagerState& state) override {
    const PrintEnvironment env{reinterpret_cast<const char*>(&state.print_file_path),
                               state.today.date, SevenPastThree, Printed};
    Worksheet sheet;
    RunPrintEvent(state.form, state.bill, env, sheet);
    print_file_at_print = testing::ReadFile(print_file_host_path);
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The worksheet lines whose amounts follow the claim's CBSA wage index, and
// so the data set the driver is built with.
bool FollowsTheWageIndex(std::string_view line) {
  for (std::string_view label : {"CBSA Wage Rate", "PPS Wage Adjusted Rate", "Case Mix Factor Adjusted Rate",
                                 "PPS Composite Rate", "CBSA wage index", "% blend FOR"})
    if (line.find(label) != std::string_view::npos) return true;
  return false;
}

// A line with its digits as spaces: the same for two amounts in one
// zero-suppressed picture.
std::string WithoutDigits(std::string line) {
  for (char& c : line)
    if (c >= '0' && c <= '9') c = ' ';
  return line;
}

class WorksheetOfManagerClaim : public ::testing::Test {
 protected:
  // The host side of the manager's print file name, under the directory that stands for drive "C:"
  // in this test.
  void SetUp() override { host_.print_file_host_path = drive_c_ / "ZKMGRV100/PRNTFILE.DAT"; }

  testing::TestDir drive_c_;
  // Declared after drive_c_ because its initializer needs that path, and members are built in
  // declaration order.
  testing::ScopedEnv drive_env_{kDriveCEnvVar, drive_c_.path().string()};
  PricingHost host_;
  // Static, so the tests of this fixture share one object and RunManager may start with what an
  // earlier test left in it.
  static ManagerState state_;
};
ManagerState WorksheetOfManagerClaim::state_;

TEST_F(WorksheetOfManagerClaim, PrintBeforeAnyClaimPrintsTheInitialValues) {
  host_.turns = {{nullptr, "PRINT"}, {nullptr, "EXIT"}};
  RunManager(state_, host_);
  EXPECT_EQ(host_.print_file_at_print, testing::ReadFixture("before_any_claim"));
}

TEST_F(WorksheetOfManagerClaim, HomeDialysisClaimPrintsItsExplanation) {
  const auto type = [](FormDataBlock& f) {
    testing::TypedClaim home;
    home.cbsa = "17780";
    home.patient_id = "HOME-DIALYSIS";
    home.rev = "841";
    home.cond = "74";
    testing::TypeClaim(f, home);
  };
  host_.turns = {{type, "CLAIM"}, {nullptr, "PRINT"}, {nullptr, "EXIT"}};
  RunManager(state_, host_);
  ASSERT_EQ(std::string(state_.form.rtc, 2), "00") << "CBSA 17780 is not valid in 2010 in the built-in data";
  const std::string wage_index(state_.form.wage_index, 6);
  const std::string expected = testing::ReadFixture("home_dialysis_2010");
  ASSERT_FALSE(expected.empty());
  // The fixture is priced with the wage index 1.0000: with the data set's
  // own index, only the amounts that follow it may differ, within their
  // pictures, and the index line shows that index.
  if (wage_index == "010000") {
    EXPECT_EQ(host_.print_file_at_print, expected);
  }
  const std::vector<std::string> printed = Lines(host_.print_file_at_print);
  const std::vector<std::string> want = Lines(expected);
  ASSERT_EQ(printed.size(), want.size());
  const std::string shown_index = wage_index.substr(1, 1) + "." + wage_index.substr(2);
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!FollowsTheWageIndex(want[i])) {
      EXPECT_EQ(printed[i], want[i]) << "line " << i + 1;
      continue;
    }
    EXPECT_EQ(WithoutDigits(printed[i]), WithoutDigits(want[i])) << "line " << i + 1;
    if (want[i].find("CBSA wage index") != std::string::npos) {
      EXPECT_NE(printed[i].find(shown_index), std::string::npos) << printed[i];
    }
  }
}

}  // namespace
}  // namespace zk
