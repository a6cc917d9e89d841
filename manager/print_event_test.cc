/*
 * Runs the print event from end to end, with a temporary directory in place of drive C: and a
 * recording function in place of the print routine. A test picks a fixture claim, calls
 * RunPrintEvent and then checks the host file, the message fields on the claim's form and the
 * returned outcome. The fake reads its result from the global g_print and leaves there what it was
 * called with, so a result has to be set before the call. SetUp replaces g_print for each test and
 * creates the work directory, which the failure tests then remove or spoil.
 */
#include "manager/print_event.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "manager/platform/drive.h"
#include "test_support/test_dir.h"
#include "test_support/worksheet_fixtures.h"

namespace zk {
namespace {

using testing::Claim;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::Put;
using testing::TestDir;

// PRINT-FILE-PATH as the manager builds it: length 26, then the name.
constexpr char kPrintFilePath[28 + 1] = "\x00\x1a" "C:\\ZKMGRV100\\PRNTFILE.DAT ";
// Two length bytes and 26 name characters make 28; 0x1a is 26 and counts the trailing space. The
// literal is split after \x1a because the C of the drive name is itself a hex digit and would be
// read into the escape.
static_assert(sizeof kPrintFilePath - 1 == kPrintFileNameParamSize);

// The print routine as the tests see it.
struct PrintCall {
  // How often the fake ran since SetUp; 0 shows that an event stopped before printing.
  int calls = 0;
  std::string name, title, file_at_call;
  std::uint16_t flags = 0, reserved = 0;
  int result = 0;
  // Set by the test, like result, and not by the fake: the path FakePrint reads back.
  std::string host_file;
};
// Global because FakePrint is a plain function with no object to keep its state in.
PrintCall g_print;

// The name and title are taken by fixed length, not up to a terminator. The name begins with a
// zero byte, so reading it as a C string would give an empty string.
int FakePrint(const char* name, const char* title, std::uint16_t flags, std::uint16_t reserved) {
  ++g_print.calls;
  g_print.name.assign(name, kPrintFileNameParamSize);
  g_print.title.assign(title, kPrintTitleSize);
  g_print.flags = flags;
  g_print.reserved = reserved;
  // Reading the file during the call shows what a printer would get: text still held in a buffer
  // at this moment would be missing here even if it reached the file later.
  g_print.file_at_call = ReadFile(g_print.host_file);
  return g_print.result;
}

// A fixed clock keeps the header equal to the stored fixtures; 15:07 appears there as " 3:07
// P.M.".
TimeOfDay SevenPastThree() { return TimeOfDay{15, 7}; }

class PrintEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder outlives a test, so calls and results left by an earlier one must be cleared.
    g_print = PrintCall{};
    g_print.host_file = drive_c_ / "ZKMGRV100/PRNTFILE.DAT";
    ASSERT_EQ(::mkdir((drive_c_ / "ZKMGRV100").c_str(), 0755), 0);
  }

  // The claim is passed by reference because the event leaves its messages in the claim's form,
  // where the tests look for them.
  PrintOutcome Print(Claim& c) {
    const PrintEnvironment env{kPrintFilePath, testing::kFixturePrintDate, SevenPastThree,
                               FakePrint};
    return RunPrintEvent(c.form, c.bill, env, sheet_);
  }

  // Declared before drive_env_, whose initializer takes its path from this directory; swapping the
  // two would read a member that is not yet constructed.
  TestDir drive_c_;
  ScopedEnv drive_env_{kDriveCEnvVar, drive_c_.path().string()};
  Worksheet sheet_{};
};

TEST_F(PrintEvent, WritesTheWorksheetAndPrintsIt) {
  // The five claims go through the same file and the same sheet_, so text left over from one claim
  // would show up in the comparison of the next.
  for (Claim (*make)() : {&testing::BeforeAnyClaim, &testing::Claim2006, &testing::Claim2007,
                          &testing::Claim2009, &testing::HomeDialysis2010}) {
    Claim c = make();
    const PrintOutcome out = Print(c);
    const std::string expected = testing::ReadFixture(c.name);
    EXPECT_EQ(ReadFile(g_print.host_file), expected) << c.name;
    EXPECT_EQ(g_print.file_at_call, expected) << "closed before printing: " << c.name;
    EXPECT_TRUE(out.worksheet_built);
    char text[kWorksheetTextMaxSize];
    // The sheet handed back must give the same bytes as the file, since the caller can show it
    // beside the form.
    EXPECT_EQ(std::string(text, WorksheetText(sheet_, text)), expected);
    EXPECT_EQ(out.failed_writes, 0);
    EXPECT_EQ(c.form.msg_flag[0], ' ') << "no message after a good print";
  }
  EXPECT_EQ(g_print.calls, 5);
  // The length is passed explicitly because the parameter starts with a zero byte.
  EXPECT_EQ(g_print.name, std::string(kPrintFilePath, kPrintFileNameParamSize));
  EXPECT_EQ(g_print.title, "PPS PAYMENT REPORT");
  EXPECT_EQ(g_print.flags, 4);
  EXPECT_EQ(g_print.reserved, 0);
}

TEST_F(PrintEvent, PrinterFailureShowsItsMessageAndKeepsTheFile) {
  Claim c = testing::Claim2009();
  // Filled beforehand to show that a printer failure sets the code, text and flag but leaves the
  // file name field as it was.
  Put(c.form.msg_file, "Earlier");
  g_print.result = 9;
  const PrintOutcome out = Print(c);
  EXPECT_TRUE(out.print_called);
  EXPECT_EQ(std::string(c.form.msg_code, 2), "09");
  EXPECT_EQ(std::string(c.form.msg_text, 25), "No default printer found.");
  EXPECT_EQ(std::string(c.form.msg_file, 7), "Earlier");
  EXPECT_EQ(c.form.msg_flag[0], 'Y');
  EXPECT_EQ(ReadFile(g_print.host_file), testing::ReadFixture(c.name));
}

TEST_F(PrintEvent, ResultOutsideTheTableShowsNothing) {
  Claim c = testing::Claim2009();
  // 30 has no message of its own, so the flag and code stay blank; the outcome sentence is where
  // the number appears.
  g_print.result = 30;
  Print(c);
  EXPECT_EQ(c.form.msg_flag[0], ' ');
  EXPECT_EQ(std::string(c.form.msg_code, 2), "  ");
}

// One way to spoil the work directory, with the code and text the form must then show. break_it is
// a plain function pointer, so the lambdas given for it cannot capture anything.
struct FailureCase {
  const char* name;
  void (*break_it)(const TestDir& drive_c);
  const char* code;
  const char* text;
};

class PrintEventOpenFailure : public PrintEvent,
                              public ::testing::WithParamInterface<FailureCase> {};

// The work directory cannot take the file: the message shows, nothing is
// written or printed.
TEST_P(PrintEventOpenFailure, ShowsTheFileMessageAndStops) {
  // SetUp has already made a good directory, so the damage is done here, before the event opens
  // the file.
  GetParam().break_it(drive_c_);
  Claim c = testing::Claim2006();
  const PrintOutcome out = Print(c);
  EXPECT_FALSE(out.worksheet_built);
  EXPECT_FALSE(out.print_called);
  EXPECT_EQ(g_print.calls, 0);
  EXPECT_EQ(std::string(c.form.msg_file, 13), "Print File   ");
  EXPECT_EQ(std::string(c.form.msg_code, 2), GetParam().code);
  EXPECT_EQ(std::string(c.form.msg_text).substr(0, std::string(GetParam().text).size()),
            GetParam().text);
  EXPECT_EQ(c.form.msg_flag[0], 'Y');
}

// A missing directory and a plain file in its place give the same 09, while a directory in the
// place of the print file gives 21. The last lambda turns the name field into the test name
// suffix, so names must be unique and hold just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    WorkDirectory, PrintEventOpenFailure,
    ::testing::Values(
        FailureCase{"NeverCreated",
                    [](const TestDir& d) { ::rmdir((d / "ZKMGRV100").c_str()); }, "09",
                    "No room in directory or directory does not exist."},
        FailureCase{"IsARegularFile",
                    [](const TestDir& d) {
                      ::rmdir((d / "ZKMGRV100").c_str());
                      testing::WriteFile(d / "ZKMGRV100", "not a directory");
                    },
                    "09", "No room in directory or directory does not exist."},
        FailureCase{"PrintFileIsADirectory",
                    [](const TestDir& d) { ::mkdir((d / "ZKMGRV100/PRNTFILE.DAT").c_str(), 0755); },
                    "21", "File is a directory."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PrintEvent, DriveCThatIsARegularFileStopsAtTheOpen) {
  const std::string not_a_dir = drive_c_ / "plain-file";
  testing::WriteFile(not_a_dir, "x");
  // Overrides the fixture's setting for the rest of this test and is destroyed before the
  // fixture's own member.
  ScopedEnv drive(kDriveCEnvVar, not_a_dir);
  Claim c = testing::Claim2006();
  const PrintOutcome out = Print(c);
  EXPECT_FALSE(out.print_called);
  EXPECT_EQ(std::string(c.form.msg_code, 2), "09");
}

// A failed write ends the event: the file is incomplete, nothing is
// printed, and the write's message stays on the form.
TEST_F(PrintEvent, FailedWriteEndsTheEventWithoutPrinting) {
  Claim c = testing::Claim2006();
  PrintOutcome out;
  {
    // The limit applies to the whole process, so its scope is kept to the one call.
    testing::ScopedLimit small_files(RLIMIT_FSIZE, 1000);
    out = Print(c);
  }
  EXPECT_EQ(out.stage, PrintStage::kWriteFailed);
  EXPECT_EQ(out.failed_writes, 1);
  // Nine records of 101 bytes with their line ends make 909, and 5 blank lines bring that to 914.
  // The tenth needs a blank line and 101 bytes more, 1016 in all, which passes the limit.
  EXPECT_EQ(out.records_written, 9);  // 9 records and their blank lines fit in 1000 bytes
  EXPECT_FALSE(out.print_called);
  EXPECT_EQ(g_print.calls, 0);
  EXPECT_EQ(std::string(c.form.msg_code, 2), "94");
  EXPECT_EQ(std::string(c.form.msg_text, 20), "File size too large.");
  EXPECT_EQ(PrintOutcomeText(out, c.form),
            "Not printed: writing the print file failed after 9 of 50 records (94 File size too "
            "large.). The file is incomplete; nothing was sent to the printer. Make room on the "
            "disk, or clear the print file's place (its access rights, anything else there), then "
            "print again.");
}

// What the page is told, for each way the event can end.
TEST_F(PrintEvent, SaysWhetherItPrinted) {
  Claim printed = testing::Claim2009();
  PrintOutcome out = Print(printed);
  EXPECT_EQ(out.stage, PrintStage::kPrinted);
  EXPECT_EQ(PrintOutcomeText(out, printed.form), "Printed: the worksheet went to the printer.");

  // These codes have messages. The 36 characters compared end just after the two-digit code, so
  // the wording that follows is left to other tests.
  for (int result : {1, 7, 9}) {
    Claim c = testing::Claim2009();
    g_print.result = result;
    out = Print(c);
    EXPECT_EQ(out.stage, PrintStage::kNotPrinted);
    EXPECT_EQ(PrintOutcomeText(out, c.form).substr(0, 36), "Not printed: the printer reported 0" +
                                                              std::to_string(result));
  }
  Claim odd = testing::Claim2009();
  g_print.result = 30;
  out = Print(odd);
  EXPECT_EQ(PrintOutcomeText(out, odd.form),
            "Not printed: the print routine returned 30. The worksheet was written to the print "
            "file. Print again; if it fails again, print the file with your own tools.");

  // The earlier prints left a file behind, and rmdir removes just empty directories, so the file
  // has to go first. The result is still 30 here but has no effect, as the open fails before the
  // print routine is reached.
  Claim not_opened = testing::Claim2009();
  ::unlink(g_print.host_file.c_str());
  ::rmdir((drive_c_ / "ZKMGRV100").c_str());
  out = Print(not_opened);
  EXPECT_EQ(out.stage, PrintStage::kOpenFailed);
  EXPECT_EQ(PrintOutcomeText(out, not_opened.form),
            "Not printed: the print file could not be opened (09 No room in directory or "
            "directory does not exist.). Nothing was written. Make room on the disk, or clear the "
            "print file's place (its access rights, anything else there), then print again.");
}

// What the print server said goes into the sentence: the printer and job
// of a print, a stopped printer's queue, a refusing printer's reason; and
// every failure names the print file's place.
PrintJobReport g_job;
// Reads g_job at the time of the call, so the loop below can change the answer while env stays the
// same.
PrintJobReport ReportedJob() { return g_job; }

TEST_F(PrintEvent, SaysWhatThePrintServerSaid) {
  const PrintEnvironment env{kPrintFilePath, testing::kFixturePrintDate, SevenPastThree, FakePrint,
                             ReportedJob};
  const std::string place = PrintFilePlace(kPrintFilePath);
  // The place drops the length bytes and the trailing space, then adds the host path in
  // parentheses.
  EXPECT_EQ(place, "C:\\ZKMGRV100\\PRNTFILE.DAT (" + g_print.host_file + ")");
  struct Case {
    int result;
    PrintJobReport job;
    PrintStage stage;
    std::string text;
  };
  const std::string kept = " The worksheet is in the print file " + place + ".";
  // The first two cases both return 0 and differ in the job report: a stopped printer turns
  // kPrinted into kQueued. The last has an empty report, so its sentence names no printer and
  // gives general advice.
  const Case cases[] = {
      {0, {"office", 12, false, true, ""}, PrintStage::kPrinted,
       "Printed: the worksheet went to the printer. Printer office accepted it as job 12."},
      {0, {"office", 13, true, true, "Paused"}, PrintStage::kQueued,
       "Not printed yet: printer office accepted the worksheet as job 13, but the printer is "
       "stopped (\"Paused\"); the job waits in its queue and prints once the printer is started "
       "(cupsenable office). The print file is " + place + "."},
      {7, {"office", 0, false, false, "Out of toner"}, PrintStage::kNotPrinted,
       "Not printed: printer office is not accepting jobs (\"Out of toner\"); it answered 07 Print "
       "job aborted. No job sent to printer spool." + kept +
       " Print again once the printer accepts jobs (cupsaccept office)."},
      {1, {}, PrintStage::kNotPrinted,
       "Not printed: the printer reported 01 Could not open printer device." + kept +
       " Check that the print server runs and has a default printer that takes jobs, then print again."},
  };
  for (const Case& k : cases) {
    Claim c = testing::Claim2009();
    g_print.result = k.result;
    g_job = k.job;
    const PrintOutcome out = RunPrintEvent(c.form, c.bill, env, sheet_);
    EXPECT_EQ(out.stage, k.stage) << k.text;
    // The report arrives by two routes: through env it decides the stage, and here it is passed
    // again to word the sentence.
    EXPECT_EQ(PrintOutcomeText(out, c.form, {k.job, place}), k.text);
  }
}

// Midnight reads as 0 and not 12, while noon stays 12 and is already P.M. A one-digit hour has no
// space before it, unlike the hour in the worksheet header.
TEST(PrintEventTime, ReadsAsTheWorksheetHeader) {
  EXPECT_EQ(TimeOfDayText({15, 58}), "3:58 P.M.");
  EXPECT_EQ(TimeOfDayText({0, 5}), "0:05 A.M.");
  EXPECT_EQ(TimeOfDayText({12, 30}), "12:30 P.M.");
  EXPECT_EQ(TimeOfDayText({10, 0}), "10:00 A.M.");
}

TEST_F(PrintEvent, SecondPrintReplacesTheFirst) {
  Claim first = testing::Claim2006();
  Print(first);
  Claim second = testing::Claim2009();
  Print(second);
  // Comparing the whole file rules out appending: any text of the first claim still there would
  // make it differ.
  EXPECT_EQ(ReadFile(g_print.host_file), testing::ReadFixture(second.name));
}

}  // namespace
}  // namespace zk
