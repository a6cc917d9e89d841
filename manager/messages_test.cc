/*
 * Runs the two message steps on a form that still shows an older message, so that a field left
 * alone can be told from one that was rewritten. The parameterized cases compare file, code, text
 * and flag at full field width, trailing blanks included. Two wider tests look up a list of
 * statuses straight in the tables and push each possible pair of status bytes through the
 * file-status step. The last test pins where the text of print result 24 is cut.
 */
#include "manager/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support/worksheet_fixtures.h"

namespace zk {
namespace {

using testing::Put;

// A form that already shows an earlier message.
FormDataBlock FormWithEarlierMessage() {
  // The flag starts blank and the code "77" is expected by no case, so a 'Y' or a new code seen
  // afterwards must come from the call under test.
  FormDataBlock f = testing::InitialForm();
  Put(f.msg_file, "Earlier");
  Put(f.msg_code, "77");
  Put(f.msg_text, "an earlier message");
  f.msg_flag[0] = ' ';
  return f;
}

// The expected content of a fixed-width field: cut to n characters, then filled with spaces.
// "Internal error." has 15 characters, so at width 69 it gains 54 spaces.
std::string Padded(const std::string& text, std::size_t n) {
  std::string s = text.substr(0, n);
  s.resize(n, ' ');
  return s;
}

// Holds copies, not pointers into the form, so a snapshot taken before a call keeps its values
// when the form changes.
struct Shown {
  std::string file, code, text;
  char flag;
};

// The lengths are given outright because the fields are read as fixed-width text, not up to a NUL.
Shown ShownOn(const FormDataBlock& f) {
  return Shown{std::string(f.msg_file, 13), std::string(f.msg_code, 2), std::string(f.msg_text, 69),
               f.msg_flag[0]};
}

// The name becomes part of the test's name, so it must be unique in the list and made of letters,
// digits or underscores.
struct FileStatusCase {
  const char* name;
  FileStatus status;
  const char* code;
  const char* text;
};

// The leading "::" is needed: inside zk, plain "testing" finds the namespace that holds Put and
// InitialForm, not GoogleTest's.
class FileStatusMessage : public ::testing::TestWithParam<FileStatusCase> {};

TEST_P(FileStatusMessage, ShowsCodeAndTextForPrintFile) {
  const FileStatusCase& c = GetParam();
  FormDataBlock f = FormWithEarlierMessage();
  ShowFileStatusMessage(f, c.status);
  const Shown shown = ShownOn(f);
  // "Print File" has 10 characters; three blanks fill the field of 13 and must overwrite what is
  // left of the earlier name.
  EXPECT_EQ(shown.file, "Print File   ");
  EXPECT_EQ(shown.code, c.code);
  EXPECT_EQ(shown.text, Padded(c.text, 69));
  EXPECT_EQ(shown.flag, 'Y');
}

// For extended statuses the text is looked up by the whole number while the code shows its last
// two digits: 161 shows "61" with the text of 161, and 7 shows "07". The text of 47 is exactly 69
// characters long, so it fills the field without being cut.
INSTANTIATE_TEST_SUITE_P(
    Statuses, FileStatusMessage,
    ::testing::Values(
        FileStatusCase{"OpenOfMissingFile", {{'3', '5'}}, "35",
                       "File cannot be opened because it does not exist."},
        FileStatusCase{"AttributesConflict", {{'3', '9'}}, "39",
                       "File attributes conflict with file description."},
        FileStatusCase{"SequenceErrorKeepsItsOwnSpacing", {{'2', '1'}}, "21",
                       "This sequential file has encountered a sequence error ."},
        FileStatusCase{"IoError", {{'3', '0'}}, "30", "An I/O error has been encountered."},
        FileStatusCase{"WriteOnUnopenedFile", {{'4', '8'}}, "48",
                       "Write attempted on this unopened file."},
        // "34" shows its own text like any other status.
        FileStatusCase{"BoundaryViolationShowsItsText", {{'3', '4'}}, "34",
                       "The I/O statement failed because of a boundary violation."},
        FileStatusCase{"StatusNotInTable", {{'4', '5'}}, "45",
                       "An error has occured in this file."},
        FileStatusCase{"ExtendedFileNotFound", ExtendedStatus(13), "13", "File not found."},
        FileStatusCase{"ExtendedCodeShowsLastTwoDigits", ExtendedStatus(161), "61",
                       "File header not found."},
        FileStatusCase{"ExtendedLongestText", ExtendedStatus(47), "47",
                       "Indexed structure overflow, maximum number of duplicate keys reached."},
        FileStatusCase{"ExtendedDiskSpaceTypoKept", ExtendedStatus(7), "07",
                       "Disk space exausted."},
        FileStatusCase{"ExtendedFileNameTooLarge", ExtendedStatus(188), "88",
                       "File name too large."},
        FileStatusCase{"ExtendedLastEntry", ExtendedStatus(219), "19",
                       "Operating system shared file limit exceeded."},
        // A number the table lacks shows its last two digits, never the raw byte.
        FileStatusCase{"ExtendedNotInTable", ExtendedStatus(11), "11",
                       "A run-time error has occured."},
        FileStatusCase{"ExtendedNotInTableAboveHundred", ExtendedStatus(250), "50",
                       "A run-time error has occured."},
        FileStatusCase{"ExtendedZero", ExtendedStatus(0), "00", "A run-time error has occured."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Asks the tables directly, because the show step would hide a missing entry behind its fallback
// text.
TEST(FileStatusMessage, EveryFileStatusOfThePrintFileHasATableText) {
  for (FileStatus s : {kStatusIoError, kStatusAlreadyOpen, kStatusNotOpenOnClose, kStatusBoundary,
                       kStatusNotOpenOnWrite})
    EXPECT_FALSE(FileStatusText(s.code).empty()) << std::string(s.code, 2);
  // The numbers go in whole, 188 and not 88, since the lookup takes the error number itself.
  for (int n : {1, 4, 5, 7, 9, 10, 14, 20, 21, 24, 27, 28, 30, 34, 36, 37, 42, 100, 188, 194})
    EXPECT_FALSE(ExtendedStatusText(n).empty()) << n;
}

// Any two status bytes show a text of the tables or one of the two
// fallbacks, and a code of two digits whenever the status is extended.
TEST(FileStatusMessage, AnyStatusShowsATextAndSetsTheFlag) {
  // The counters are int because a char could not reach the end value 256. The two loops make
  // 65,536 pairs, unprintable bytes and NUL among them.
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      FormDataBlock f = FormWithEarlierMessage();
      const FileStatus s{{static_cast<char>(first), static_cast<char>(second)}};
      ShowFileStatusMessage(f, s);
      // ASSERT ends the test at the first bad pair, where EXPECT could report thousands.
      ASSERT_EQ(f.msg_flag[0], 'Y');
      // A blank first character would mean that an unused slot or an empty lookup had been shown
      // as a message.
      ASSERT_NE(f.msg_text[0], ' ');
      // Here the second byte is a binary number, so the code field must hold digits made from it,
      // not the byte.
      if (first == '9') {
        ASSERT_TRUE(f.msg_code[0] >= '0' && f.msg_code[0] <= '9');
        ASSERT_TRUE(f.msg_code[1] >= '0' && f.msg_code[1] <= '9');
      } else {
        // Other statuses are shown as their own two bytes; memcmp compares them even when one is
        // NUL.
        ASSERT_EQ(std::memcmp(f.msg_code, s.code, 2), 0);
      }
    }
  }
}

// A null code marks a result that must show nothing; the text is not read then.
struct PrinterCase {
  int result;
  const char* code;  // nullptr: no message
  const char* text;
};

class PrintFailureMessage : public ::testing::TestWithParam<PrinterCase> {};

TEST_P(PrintFailureMessage, ShowsTheTableTextCutToTheField) {
  const PrinterCase& c = GetParam();
  FormDataBlock f = FormWithEarlierMessage();
  const Shown before = ShownOn(f);
  // The return value must agree with the fields: true exactly when a message is expected.
  EXPECT_EQ(ShowPrintFailureMessage(f, c.result), c.code != nullptr);
  const Shown shown = ShownOn(f);
  EXPECT_EQ(shown.file, before.file);  // the source of the message is left as it was
  if (c.code == nullptr) {
    EXPECT_EQ(shown.code, before.code);
    EXPECT_EQ(shown.text, before.text);
    EXPECT_EQ(shown.flag, before.flag);
  } else {
    EXPECT_EQ(shown.code, c.code);
    EXPECT_EQ(shown.text, Padded(c.text, 69));
    EXPECT_EQ(shown.flag, 'Y');
  }
}

// 0 and 25 lie just outside the range 1..24 that shows a message, while 1 and 24 are its ends.
INSTANTIATE_TEST_SUITE_P(
    Results, PrintFailureMessage,
    ::testing::Values(
        PrinterCase{0, nullptr, nullptr}, PrinterCase{-1, nullptr, nullptr},
        PrinterCase{25, nullptr, nullptr}, PrinterCase{30, nullptr, nullptr},
        PrinterCase{1, "01", "Could not open printer device."},
        PrinterCase{5, "05", "Failed to open print file."},
        PrinterCase{9, "09", "No default printer found."},
        PrinterCase{14, "14", "User aborted print job."},
        PrinterCase{15, "15", "Reserved."},
        PrinterCase{23, "23", "Internal error."},
        PrinterCase{24, "24",
                    "User pressed Cancel on the printer setup dialog or on the font select"}),
    [](const auto& param_info) {
      // A test name cannot contain a minus sign, so -1 becomes "Minus1" and 25 becomes "Result25".
      const int r = param_info.param.result;
      return (r < 0 ? "Minus" : "Result") + std::to_string(r < 0 ? -r : r);
    });

// The table text has 80 characters and the field 69, so the last 11 are dropped and the field ends
// in "font select".
TEST(PrintFailureMessage, CodeTwentyFourIsCutAfterFontSelect) {
  FormDataBlock f = FormWithEarlierMessage();
  ShowPrintFailureMessage(f, 24);
  const std::string text(f.msg_text, 69);
  EXPECT_EQ(text.substr(text.size() - 11), "font select");
  EXPECT_EQ(PrinterStatusText(24).size(), 80u);
}

}  // namespace
}  // namespace zk
