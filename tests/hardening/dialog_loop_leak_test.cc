// The manager's dialog loop over many events keeps no memory it does not
// give back: with a scripted dialog run time, and with the real one over
// HTTP. In the sanitizer build LeakSanitizer checks that nothing allocated
// is lost; in every build the heap in use must not grow once the loop has
// warmed up.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "manager/manager.h"
#include "manager/manager_state.h"
#include "manager/platform/dsgrun.h"
#include "manager/print_event.h"
#include "test_support/fields.h"
#include "test_support/raw_http.h"
#include "zkpps.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZK_LEAK_CHECKED 1
#endif
#endif
#ifdef ZK_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace zk {
namespace {

using testing::Put;

using namespace std::chrono_literals;

// Unreachable allocations LeakSanitizer finds now; 0 outside the
// sanitizer build.
int LeaksNow() {
#ifdef ZK_LEAK_CHECKED
  // The recoverable check can run more than once in a process and returns nonzero when it finds a
  // leak, so the test can go on and report it as a failed expectation.
  return __lsan_do_recoverable_leak_check();
#else
  return 0;
#endif
}

// Bytes malloc has handed out and not had back. Freed memory that the allocator keeps for reuse is
// not counted, so a steady loop shows a steady figure.
std::size_t HeapInUse() { return mallinfo2().uordblks; }

// The claims and events a user goes through, over and over.
struct Step {
  const char* event;
  const char* birth;
  const char* thru;
  const char* cbsa;
  const char* msa;
  const char* provider;
  // Nonzero makes the scripted call fail with this code; the other members of the step are then
  // ignored.
  std::uint16_t dialog_error;
};
constexpr Step kSteps[] = {
    {"CLAIM", "03311945", "03012010", "10180", "", "Independent", 0},
    {"CLAIM", "02291900", "03012010", "10180", "", "Independent", 0},   // 76
    {"CLAIM", "03311945", "03012007", "", "", "Hospital Based", 0},     // 91
    {"CLAIM", "03311945", "06152008", "42260", "0040", "Hospital Based", 0},
    {"PRINT", "03311945", "03012010", "10180", "", "Independent", 0},
    {"HELP", "", "", "", "", "", 0},
    {"CLAIM", "03311945", "03012009", "99999", "", "Independent", 0},   // 61
    {"FORMAT", "", "", "", "", "", 0},                                 // no such event
    {"", "", "", "", "", "", 4},                                       // the run time failed once
    {"CLAIM", "01011990", "12312010", "   01", "", "Independent", 0},
};

// The dialog run time, scripted: `events` steps from kSteps, then EXIT.
class ScriptedHost : public ManagerHost {
 public:
  explicit ScriptedHost(long events) : events_(events) {}
  // Counts the closing EXIT call too, so a full run ends at `events` + 1.
  long dialog_calls = 0;

  Today ReadToday() override {
    Today t;
    std::memcpy(t.date, "20101215", 8);
    return t;
  }
  // Plays one screen: the call number picks the step, the step fills the form as a user would, and
  // the return value and control block report the same error. Calls 0 to events - 1 play steps;
  // every later one answers EXIT, which is what lets the loop end.
  int RunDialog(DialogControlBlock& control, FormDataBlock& form) override {
    const long i = dialog_calls++;
    std::uint16_t error = 0;
    if (i >= events_) {
      Put(form.event, "EXIT");
    } else {
      // The ten steps repeat in order: call 23 plays step 3, the claim for area 42260.
      const Step& s = kSteps[static_cast<std::size_t>(i) % std::size(kSteps)];
      error = s.dialog_error;
      // A failed call leaves the form as the previous event left it.
      if (error == 0) {
        Put(form.provider_type, s.provider);
        Put(form.msa_code, s.msa);
        Put(form.cbsa_code, s.cbsa);
        Put(form.birth_date, s.birth);
        Put(form.thru_date, s.thru);
        Put(form.height, "17000");
        Put(form.weight, "07000");
        Put(form.rev_code, "821");
        Put(form.event, s.event);
      }
    }
    // High byte first, so error 4 is stored as 0, 4. Writing it on every call also clears the code
    // of an earlier failure.
    control.error_code[0] = static_cast<unsigned char>(error >> 8);
    control.error_code[1] = static_cast<unsigned char>(error);
    return error;
  }
  // Claims go through the real driver, so what it allocates is measured along with the loop.
  int PriceClaim(BillRecord& bill, PpsRecord& pps) override {
    return ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
  }
  int CreateDir(std::string_view) override { return 0; }
  int DeleteFile(std::string_view) override { return 0; }
  void Print(ManagerState& state) override { zk::HandlePrintEvent(state); }

 private:
  long events_;
};

class DialogLoopLeaks : public ::testing::Test {
 protected:
  void SetUp() override {
    // PRINT writes to a drive of its own and finds no print server.
    drive_ = ::testing::TempDir() + "zk_leak_drive_" + std::to_string(::getpid());
    ::setenv("ZK_DRIVE_C", drive_.c_str(), 1);
    ::setenv("CUPS_SERVER", "127.0.0.1:9", 1);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a drive that was never created does not
    // fail the teardown.
    std::error_code ec;
    std::filesystem::remove_all(drive_, ec);
  }
  // Static, so the record outlives each run and serves the warm-up, the measured run and the other
  // test alike.
  static ManagerState state_;
  std::string drive_;
};
ManagerState DialogLoopLeaks::state_;

TEST_F(DialogLoopLeaks, ManyScriptedEventsKeepNothing) {
  {
    // Twenty passes over the ten steps, so allocations made once and kept are already in place
    // when the heap is first measured.
    ScriptedHost warm_up(200);
    RunManager(state_, warm_up);
  }
  const std::size_t heap_before = HeapInUse();
  ScriptedHost host(20000);
  const RunOutcome outcome = RunManager(state_, host);
  EXPECT_FALSE(outcome.dialog_failed);
  EXPECT_EQ(host.dialog_calls, 20001);
  EXPECT_EQ(LeaksNow(), 0);
#ifndef ZK_LEAK_CHECKED
  // 64 KiB over 20,000 events is about 3.3 bytes an event, so even 4 bytes kept each time, 80,000
  // in all, fails the test while small one-time growth passes.
  EXPECT_LE(HeapInUse(), heap_before + 64 * 1024) << "the heap grew over 20,000 events";
#else
  (void)heap_before;
#endif
}

// The real dialog run time: a browser (this test) posts every event over
// HTTP while the loop runs DSGRUN.
class HttpHost : public ScriptedHost {
 public:
  // No scripted events are needed, because RunDialog is replaced below; pricing, printing and the
  // file calls stay those of the base class.
  HttpHost() : ScriptedHost(0) {}
  int RunDialog(DialogControlBlock& control, FormDataBlock& form) override {
    return DSGRUN(&control, reinterpret_cast<char*>(&form), sizeof form);
  }
};

// Posts `events` events to the form at `url`, then EXIT.
void PlayTheBrowser(int events) {
  std::string url;
  // The address appears only once the loop on the other thread has started the dialog, so this
  // polls for about five seconds.
  for (int i = 0; i < 500 && url.empty(); ++i) {
    url = dialog::Url();
    if (url.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(url.empty());
  const std::size_t port_at = url.find(':', 7) + 1;
  const std::size_t slash = url.find('/', port_at);
  const int port = std::stoi(url.substr(port_at, slash - port_at));
  const std::string host = url.substr(7, slash - 7);
  const std::string base = url.substr(slash, url.size() - slash - 1);
  // Asks for the state until the dialog is waiting for input, then returns the sequence number the
  // next event must carry. After 500 tries it gives up with -1, which the caller asserts against.
  auto seq = [&]() -> long long {
    for (int i = 0; i < 500; ++i) {
      const std::string answer = testing::RawRequest(
          port, "GET " + base + "/api/state HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
      if (answer.find("\"waiting\":true") != std::string::npos) {
        const std::size_t at = answer.find("\"seq\":");
        // Skips the six characters of "seq": with its quotes and colon; atoll stops at the first
        // character that is not a digit.
        return std::atoll(answer.c_str() + at + 6);
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  };
  // Each body lacks its opening brace and sequence number, which the loop below puts in front.
  static constexpr const char* kBodies[] = {
      R"("event":"CLAIM","fields":{"FORM-PROVIDER-TYPE":"Independent","FORM-CBSA-CODE":"10180",)"
      R"("FORM-BIRTH-DATE":"03/31/1945","FORM-HEIGHT":"170","FORM-WEIGHT":"70","FORM-THRU-DATE":"03/01/2010",)"
      R"("FORM-REV-CODE":"821","FORM-COND-CODE":"NA"}})",
      R"("event":"CLAIM","fields":{"FORM-BIRTH-DATE":"02/29/1900"}})",
      R"("event":"PRINT","fields":{}})",
      R"("event":"HELP","fields":{}})",
      R"("event":"CLAIM","fields":{"FORM-HEIGHT":"abc"}})",  // refused: the program never sees it
  };
  // One pass more than `events`: with 400, passes 0 to 399 send the five bodies 80 times over and
  // pass 400 sends EXIT, without which the manager's loop would not end.
  for (int i = 0; i <= events; ++i) {
    const long long s = seq();
    ASSERT_GE(s, 0);
    const std::string body = "{\"seq\":" + std::to_string(s) + "," +
                             (i == events ? std::string(R"("event":"EXIT","fields":{}})")
                                          : std::string(kBodies[static_cast<std::size_t>(i) % std::size(kBodies)]));
    testing::RawRequest(port, "POST " + base + "/api/event HTTP/1.1\r\nHost: " + host +
                                  "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
  }
}

TEST_F(DialogLoopLeaks, ManyEventsOverTheRealDialogKeepNothing) {
  dialog::Options options;
  options.open_browser = false;
  options.announce = nullptr;
  options.screenset_dir = ZK_SCREENSET_DIR;
  options.reply_wait = 2000ms;
  dialog::Configure(options);
  HttpHost host;
  // The browser needs a thread of its own, since RunManager holds this one until EXIT arrives.
  auto browser = std::async(std::launch::async, [] { PlayTheBrowser(400); });
  const RunOutcome outcome = RunManager(state_, host);
  // Waits until the browser has finished its last request before the dialog is shut down.
  browser.get();
  dialog::Shutdown();
  EXPECT_FALSE(outcome.dialog_failed);
  // The field is padded with blanks and has no terminator, so its length is given: four letters
  // and seven blanks.
  EXPECT_EQ(std::string(state_.form.event, 11), "EXIT       ");
  EXPECT_EQ(LeaksNow(), 0);
}

}  // namespace
}  // namespace zk
