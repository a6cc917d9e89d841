/*
 * Drives whole manager runs against a scripted host and checks what the user and the outside
 * routines would see. A test queues turns, calls Run, and then reads the host's recorded calls and
 * the final state. ScriptedHost plays one turn per dialog call, snapshots the form on entry and
 * the bill before pricing, and counts prints. Because the script fails once its turns are used up,
 * a run that misses its EXIT still ends through the manager's failure limit.
 */
#include "manager/manager.h"
#include "test_support/fields.h"
#include "test_support/typed_claim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zk {
namespace {

using testing::Put;
using testing::Text;
using testing::TypeValidClaim;

// One turn of the dialog: what the user does on the form before choosing
// an event, or a run-time failure.
struct Turn {
  std::function<void(FormDataBlock&)> type;  // may be empty
  std::string event;
  // When nonzero, neither the typing nor the event is applied; the form stays as the manager left
  // it.
  std::uint16_t error = 0;
};

// The manager's world, scripted: the dialog plays the turns in order (and
// fails once they are used up); the driver prices with a fixed answer.
class ScriptedHost : public ManagerHost {
 public:
  std::deque<Turn> turns;
  // Taken before the turn changes anything, so entry 1 shows what the manager made of the first
  // event.
  std::vector<std::string> dialog_forms;  // the block at each DSGRUN call
  std::vector<std::string> created, deleted;
  // The bill's bytes as they arrive, copied before the driver function can alter them.
  std::vector<std::string> priced_bills;
  int prints = 0;
  int dialog_calls = 0;
  // Independent of the rtc that the driver writes: the manager judges a claim by rtc and merely
  // stores this status.
  int driver_status = 0;
  // The default answer marks the claim as priced and leaves the other result fields alone.
  std::function<void(BillRecord&, PpsRecord&)> driver = [](BillRecord&, PpsRecord& pps) {
    Put(pps.rtc, "00");
  };

  Today ReadToday() override {
    Today t;
    std::memcpy(t.date, "20101215", 8);
    return t;
  }
  int RunDialog(DialogControlBlock& control, FormDataBlock& form) override {
    ++dialog_calls;
    dialog_forms.emplace_back(reinterpret_cast<const char*>(&form), sizeof form);
    std::uint16_t error = 9;  // the script is over: the run time fails from now on
    if (!turns.empty()) {
      // Moved out before pop_front, which destroys the queue's own element.
      Turn turn = std::move(turns.front());
      turns.pop_front();
      error = turn.error;
      if (error == 0) {
        if (turn.type) turn.type(form);
        Put(form.event, turn.event);
      }
    }
    // High byte first, as the manager reads it: 9 is stored as 0, 9. Writing it on successful
    // calls too clears the previous error.
    control.error_code[0] = static_cast<unsigned char>(error >> 8);
    control.error_code[1] = static_cast<unsigned char>(error);
    // Sets just the low byte; start-up zeroed the high one, so the manager reads 7.
    control.error_detail_1[1] = 7;
    return error;
  }
  int PriceClaim(BillRecord& bill, PpsRecord& pps) override {
    priced_bills.emplace_back(reinterpret_cast<const char*>(&bill), sizeof bill);
    driver(bill, pps);
    return driver_status;
  }
  int CreateDir(std::string_view path) override {
    created.emplace_back(path);
    return 2;  // already there: not examined
  }
  int DeleteFile(std::string_view path) override {
    deleted.emplace_back(path);
    return 3;
  }
  void Print(ManagerState&) override { ++prints; }
  void PrintRefused(const ManagerState&) override { ++refused_prints; }
  int refused_prints = 0;
};

class ManagerRun : public ::testing::Test {
 protected:
  RunOutcome Run() { return RunManager(state_, host_); }
  // One object serves all the tests of this fixture. Start-up resets the records, blocks and
  // paths, but not the kept statuses or print_priced_first, so a test that reads those must make
  // its own run set them.
  static ManagerState state_;
  ScriptedHost host_;
};
ManagerState ManagerRun::state_;

TEST_F(ManagerRun, StartUpSetsUpBothBlocks) {
  host_.turns = {{nullptr, "EXIT"}};
  Run();
  // Read from the snapshot because state_.form already holds the EXIT event by the time the run is
  // over.
  const FormDataBlock form = [&] {
    FormDataBlock f;
    std::memcpy(&f, host_.dialog_forms.at(0).data(), sizeof f);
    return f;
  }();
  EXPECT_EQ(Text(form.low_date), "January 1, 2006   ");
  EXPECT_EQ(Text(form.high_date), "December 31, 2010 ");
  EXPECT_EQ(Text(form.version_label), "QT-01.5_M10.0");
  EXPECT_EQ(Text(form.cond_code), "NA");
  EXPECT_EQ(Text(form.event), std::string(11, ' '));
  EXPECT_EQ(Text(form.rtc), "00");
  // Digit fields start as zeros, character fields such as msa_code below as spaces.
  EXPECT_EQ(Text(form.composite_rate), "000000000");
  EXPECT_EQ(Text(form.thru_date), "00000000");
  EXPECT_EQ(Text(form.msa_code), "    ");
  EXPECT_EQ(Text(form.msg_flag), " ");

  const DialogControlBlock& control = state_.control;
  const unsigned char version[4] = {0, 0, 0, 27};
  EXPECT_EQ(std::memcmp(control.data_block_version, version, 4), 0);
  EXPECT_EQ(control.control_block_version[0], 2);
  EXPECT_EQ(control.control_code[0], 'N');
  EXPECT_EQ(std::string(control.screenset_name, 8), "ZELKGUI ");
  // Seven letters and 249 spaces fill all 256 characters, with no terminator.
  EXPECT_EQ(std::string(control.screenset_name, 256), "ZELKGUI" + std::string(249, ' '));
}

TEST_F(ManagerRun, ExitAsTheFirstEventCreatesAndDeletesNothing) {
  host_.turns = {{nullptr, "EXIT"}};
  const RunOutcome outcome = Run();
  EXPECT_FALSE(outcome.dialog_failed);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(host_.created.empty());
  EXPECT_TRUE(host_.deleted.empty());
  // The flag still being 'Y' is what made HandleExit return before deleting.
  EXPECT_EQ(state_.first_event_flag, 'Y');
}

TEST_F(ManagerRun, HelpBecomesClaimAndPricesNothing) {
  host_.turns = {{nullptr, "HELP"}, {nullptr, "EXIT"}};
  Run();
  EXPECT_TRUE(host_.priced_bills.empty());
  // The second dialog call shows what HELP left behind. EXIT then replaces that CLAIM before it
  // can be dispatched, so the driver stays unused.
  FormDataBlock second;
  std::memcpy(&second, host_.dialog_forms.at(1).data(), sizeof second);
  EXPECT_EQ(Text(second.event), "CLAIM      ");
  EXPECT_EQ(Text(second.rtc), "00");
}

TEST_F(ManagerRun, FirstEventCreatesTheWorkDirectoryOnceAndExitDeletesThePrintFile) {
  // HELP is the first event and creates the directory; PRINT must not create it again. The form is
  // untouched, so it still matches the empty claim with "00" and PRINT goes straight to the
  // printer.
  host_.turns = {{nullptr, "HELP"}, {nullptr, "PRINT"}, {nullptr, "EXIT"}};
  Run();
  ASSERT_EQ(host_.created.size(), 1u);
  EXPECT_EQ(host_.created[0], "C:\\ZKMGRV100 ");
  ASSERT_EQ(host_.deleted.size(), 1u);
  // The name passed includes the closing space, 26 characters in all, matching the length bytes
  // checked below.
  EXPECT_EQ(host_.deleted[0], "C:\\ZKMGRV100\\PRNTFILE.DAT ");
  EXPECT_EQ(state_.print_file_path.length[0], 0);
  EXPECT_EQ(state_.print_file_path.length[1], 26);
  EXPECT_EQ(state_.create_dir_status, 2) << "kept, not examined";
  EXPECT_EQ(host_.prints, 1);
}

TEST_F(ManagerRun, ClaimIsPricedAndShown) {
  host_.driver = [](BillRecord& bill, PpsRecord& pps) {
    Put(pps.rtc, "00");
    Put(pps.calc_version, "C10.0");
    Put(pps.composite_rate, "000014014");
    Put(bill.facility_rate, "000014014");
  };
  host_.turns = {{TypeValidClaim, "CLAIM"}, {nullptr, "EXIT"}};
  Run();
  ASSERT_EQ(host_.priced_bills.size(), 1u);
  BillRecord sent;
  std::memcpy(&sent, host_.priced_bills[0].data(), sizeof sent);
  // The date reaches the driver with the year first, while the form shows the same day as
  // 03/01/2010 further down.
  EXPECT_EQ(Text(sent.thru_date), "20100301");
  EXPECT_EQ(Text(sent.detail_flag), "T");
  EXPECT_EQ(Text(state_.form.rtc), "00");
  EXPECT_EQ(Text(state_.form.composite_rate), "000014014");
  EXPECT_EQ(Text(state_.form.calc_version), "C10.0");
  EXPECT_EQ(Text(state_.form.thru_date_text), "03/01/2010");
  EXPECT_EQ(Text(state_.form.msa_text[0]), "MSA information is not relevant");
}

TEST_F(ManagerRun, FailedCheckKeepsThePreviousResults) {
  host_.driver = [](BillRecord&, PpsRecord& pps) {
    Put(pps.rtc, "00");
    Put(pps.composite_rate, "000014014");
  };
  // The second turn changes the birth date to 30 February 2000, which the checks refuse with 76.
  // The rate and date text must therefore still be those of the first claim.
  host_.turns = {{TypeValidClaim, "CLAIM"},
                 {[](FormDataBlock& f) { Put(f.birth_date, "02302000"); }, "CLAIM"},
                 {nullptr, "EXIT"}};
  Run();
  EXPECT_EQ(host_.priced_bills.size(), 1u) << "the driver is not called for a failed check";
  EXPECT_EQ(Text(state_.form.rtc), "76");
  EXPECT_EQ(Text(state_.form.composite_rate), "000014014");
  EXPECT_EQ(Text(state_.form.thru_date_text), "03/01/2010");
}

TEST_F(ManagerRun, DriverFailureKeepsThePreviousResults) {
  int call = 0;
  host_.driver = [&call](BillRecord&, PpsRecord& pps) {
    // The first call prices the claim and the second refuses it, so the two calls can be told
    // apart by their rates.
    if (call++ == 0) {
      Put(pps.rtc, "00");
      Put(pps.composite_rate, "000014014");
    } else {
      Put(pps.rtc, "61");
      Put(pps.composite_rate, "000000000");
    }
  };
  // The second CLAIM repeats an unchanged claim: unlike PRINT, CLAIM goes to the driver again
  // without comparing.
  host_.turns = {{TypeValidClaim, "CLAIM"}, {nullptr, "CLAIM"}, {nullptr, "EXIT"}};
  Run();
  EXPECT_EQ(host_.priced_bills.size(), 2u);
  EXPECT_EQ(Text(state_.form.rtc), "61");
  // The 61 reaches the form, but the zero rate that came with it does not, because the form is
  // filled only after "00".
  EXPECT_EQ(Text(state_.form.composite_rate), "000014014");
}

// PRINT never pairs the claim on the form with another claim's results: a
// claim typed since the last priced one is priced first, and printed only
// when it is priced.
TEST_F(ManagerRun, PrintPricesAChangedClaimFirstAndNeverPrintsAnUnpricedOne) {
  host_.driver = [](BillRecord& bill, PpsRecord& pps) {
    // Comparing text works here because both sides are digits of equal width with leading zeros:
    // 18000 falls below the limit and 50000 above it.
    const bool too_tall = Text(bill.height) > "000030000";
    Put(pps.rtc, too_tall ? "71" : "00");
    Put(pps.composite_rate, too_tall ? "000000000" : "000014014");
  };
  const auto height = [](const char* cm) {
    return [cm](FormDataBlock& f) { Put(f.height, cm); };
  };
  struct Step {
    std::function<void(FormDataBlock&)> type;
    // Running totals after this PRINT, not the change it made.
    std::size_t priced, prints, refused;
    bool priced_first;
  };
  // The sixth row matches the priced claim field by field and is repriced only because the form
  // still holds 71. In the last row the checks refuse the date before the driver is called, so
  // priced stays at 5 although priced_first is true.
  const Step steps[] = {
      {TypeValidClaim, 1, 1, 0, true},           // the empty claim was the last one priced
      {nullptr, 1, 2, 0, false},                 // the claim priced: printed as it is
      {height("18000"), 2, 3, 0, true},          // changed: priced, then printed
      {height("50000"), 3, 3, 1, true},          // changed, not priced (71): not printed
      {nullptr, 4, 3, 2, true},                  // still not the claim priced
      {height("18000"), 5, 4, 2, true},          // the priced claim again, after a 71: priced again
      {[](FormDataBlock& f) { Put(f.thru_date, "06150010"); }, 5, 4, 3, true},  // refused by the checks
  };
  // Each turn first notes what the PRINT before it did.
  struct Seen {
    std::size_t priced, prints, refused;
    bool priced_first;
  };
  std::vector<Seen> seen;
  const auto note = [&] {
    seen.push_back({host_.priced_bills.size(), static_cast<std::size_t>(host_.prints),
                    static_cast<std::size_t>(host_.refused_prints), state_.print_priced_first});
  };
  for (const Step& step : steps) {
    // The typing function is copied into the turn, while note is held by reference and outlives
    // the run, which ends inside this test.
    host_.turns.push_back({[&note, type = step.type](FormDataBlock& f) {
                             note();
                             // Rows with nullptr give an empty function, and calling one would
                             // throw.
                             if (type) type(f);
                           },
                           "PRINT"});
  }
  // The last PRINT has no later PRINT to note its effect, so the EXIT turn does it.
  host_.turns.push_back({[&note](FormDataBlock&) { note(); }, "EXIT"});
  Run();
  // Seven PRINT turns and the EXIT turn give eight notes. A mismatch stops the test here, before
  // the loop could index past the end.
  ASSERT_EQ(seen.size(), std::size(steps) + 1);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    // Entry 0 was noted before the first PRINT, so the effect of step i is in entry i + 1.
    const Seen& after = seen[i + 1];
    EXPECT_EQ(after.priced, steps[i].priced) << "PRINT " << i + 1;
    EXPECT_EQ(after.prints, steps[i].prints) << "PRINT " << i + 1;
    EXPECT_EQ(after.refused, steps[i].refused) << "PRINT " << i + 1;
    EXPECT_EQ(after.priced_first, steps[i].priced_first) << "PRINT " << i + 1;
  }
  // The final refusal came from the checks and changed the code alone; the rate dates from the
  // sixth PRINT.
  EXPECT_EQ(Text(state_.form.rtc), "75");
  EXPECT_EQ(Text(state_.form.composite_rate), "000014014") << "the results of the 180 cm claim";
}

TEST_F(ManagerRun, UnknownEventDoesNothing) {
  // Events are matched exactly, so lower-case "claim" is as unknown as "PRICE", even with a valid
  // claim typed.
  host_.turns = {{TypeValidClaim, "claim"}, {nullptr, "PRICE"}, {nullptr, "EXIT"}};
  const RunOutcome outcome = Run();
  EXPECT_FALSE(outcome.dialog_failed);
  EXPECT_TRUE(host_.priced_bills.empty());
  EXPECT_EQ(host_.prints, 0);
  EXPECT_EQ(host_.created.size(), 1u) << "any event but EXIT is a first event";
}

TEST_F(ManagerRun, ExitCodeIsTheLastDriverOrDialogStatus) {
  // The driver's 1 is stored in return_code and then overwritten by the 0 of the dialog call that
  // brings EXIT.
  host_.driver_status = 1;
  host_.turns = {{TypeValidClaim, "CLAIM"}, {nullptr, "EXIT"}};
  EXPECT_EQ(Run().exit_code, 0) << "DSGRUN was called after the driver";
}

TEST_F(ManagerRun, DialogFailingEveryTimeEndsTheRun) {
  // With no turns, each call reports error 9 and the event stays blank, so the failure limit is
  // what ends the loop.
  host_.turns = {};
  const RunOutcome outcome = Run();
  EXPECT_TRUE(outcome.dialog_failed);
  EXPECT_NE(outcome.exit_code, 0);
  EXPECT_EQ(host_.dialog_calls, kMaxConsecutiveDialogFailures);
  EXPECT_EQ(state_.dialog_error, 9);
  EXPECT_EQ(state_.dialog_error_detail_1, 7);
  // A failed call returns before the first-event step, so no directory is made.
  EXPECT_TRUE(host_.created.empty());
}

TEST_F(ManagerRun, DialogFailuresNotInARowAreRetried) {
  // Each round has four failures, one short of the limit, and then a HELP that resets the count.
  // The run survives twelve failures in total because no five are consecutive.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i + 1 < kMaxConsecutiveDialogFailures; ++i) host_.turns.push_back({nullptr, "", 4});
    host_.turns.push_back({nullptr, "HELP"});
  }
  host_.turns.push_back({nullptr, "EXIT"});
  const RunOutcome outcome = Run();
  EXPECT_FALSE(outcome.dialog_failed);
  EXPECT_EQ(outcome.exit_code, 0);
}

}  // namespace
}  // namespace zk
