/*
 * Checks the two steps that take a field from its picture text to its stored characters.
 * ParsePicture turns the text into a kind, a width and digit counts, or into nothing; AcceptTyped
 * then fits what a user typed into a buffer of that width, or refuses it. The tests are tables of
 * inputs and expected results, so a new rule is mostly a new row. Refusals are checked as closely
 * as successes, including that the output buffer is left untouched.
 */
#include "manager/platform/picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zk::dialog {
namespace {

TEST(ParsePicture, KnowsTheFormsOfTheForm) {
  struct Case {
    const char* text;
    Picture::Kind kind;
    std::size_t width, int_digits, decimals;
  };
  // V marks the decimal point but takes no position: 999V99 has 3 digits before it and 2 after, so
  // its width is 5. Text and date pictures leave both digit counts at 0.
  const Case cases[] = {
      {"X(14)", Picture::Kind::kText, 14, 0, 0},   {"XX", Picture::Kind::kText, 2, 0, 0},
      {"X", Picture::Kind::kText, 1, 0, 0},        {"999", Picture::Kind::kNumber, 3, 3, 0},
      {"999V99", Picture::Kind::kNumber, 5, 3, 2}, {"9(7)V99", Picture::Kind::kNumber, 9, 7, 2},
      {"9V9(4)", Picture::Kind::kNumber, 5, 1, 4}, {"99V9(4)", Picture::Kind::kNumber, 6, 2, 4},
      {"MMDDCCYY", Picture::Kind::kDate, 8, 0, 0},
  };
  for (const Case& c : cases) {
    const auto p = ParsePicture(c.text);
    // Ends the test on a refused text, since the lines below dereference the result.
    ASSERT_TRUE(p.has_value()) << c.text;
    EXPECT_EQ(p->kind, c.kind) << c.text;
    EXPECT_EQ(p->width, c.width) << c.text;
    EXPECT_EQ(p->int_digits, c.int_digits) << c.text;
    EXPECT_EQ(p->decimals, c.decimals) << c.text;
  }
}

TEST(ParsePicture, RefusesWhatItDoesNotKnow) {
  // Mixed kinds, a second V, an unclosed or empty count, a zero or negative count, and lower case
  // are refused. X(257) and 9(19) are well formed but too wide. V99 needs a digit before the V,
  // although a typed ".5" does not.
  for (const char* text : {"", "A(3)", "X(0)", "X(", "X()", "X(3", "9X", "X9", "V99", "9VV9", "9V9V9",
                           "X(99999)", "X(257)", "9(19)", "XV", "ddmmyyyy", "9(-1)"}) {
    EXPECT_FALSE(ParsePicture(text).has_value()) << text;
  }
}

struct TypedCase {
  const char* picture;
  std::string typed;
  const char* stored;  // nullptr: refused
};

class AcceptTypedTable : public ::testing::TestWithParam<TypedCase> {};

TEST_P(AcceptTypedTable, StoresOrRefuses) {
  const TypedCase& c = GetParam();
  const Picture picture = *ParsePicture(c.picture);
  // The '#' fill tells an untouched buffer from one padded with spaces or zeros, and its size must
  // be the picture's width.
  std::string out(picture.width, '#');
  const Status status = AcceptTyped(picture, c.typed, {}, out);
  if (c.stored == nullptr) {
    EXPECT_FALSE(status.ok()) << "'" << c.typed << "' stored as '" << out << "'";
    EXPECT_EQ(out, std::string(picture.width, '#')) << "a refused value writes nothing";
  } else {
    EXPECT_TRUE(status.ok()) << status.reason();
    EXPECT_EQ(out, c.stored);
  }
}

// Text is padded with spaces on the right, numbers with zeros to the picture's digits: under
// 999V99, "170.5" becomes 170 and 50, stored as "17050" without a point. Dates pad month and day,
// so "1/5/2010" is stored as "01052010", but the year needs four digits and both separators must
// be the same. The string with an embedded NUL is given its length of 3, because a plain literal
// would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Typing, AcceptTypedTable,
    ::testing::Values(
        TypedCase{"X(4)", "12", "12  "}, TypedCase{"X(4)", "TEST", "TEST"}, TypedCase{"X(4)", " 12", " 12 "},
        TypedCase{"X(4)", "", "    "}, TypedCase{"X(4)", "12345", nullptr},
        TypedCase{"X(4)", "1\n2", nullptr}, TypedCase{"X(4)", "\xc3\xa9", nullptr},
        TypedCase{"X(4)", std::string("1\0002", 3), nullptr},
        TypedCase{"999V99", "170", "17000"}, TypedCase{"999V99", "170.5", "17050"},
        TypedCase{"999V99", "170.50", "17050"}, TypedCase{"999V99", " 70 ", "07000"},
        TypedCase{"999V99", "0", "00000"}, TypedCase{"999V99", ".5", "00050"}, TypedCase{"999V99", "5.", "00500"},
        TypedCase{"999V99", "0170.00", "17000"}, TypedCase{"999V99", "999.99", "99999"},
        TypedCase{"999V99", "1000", nullptr}, TypedCase{"999V99", "1.234", nullptr},
        TypedCase{"999V99", "", nullptr}, TypedCase{"999V99", ".", nullptr}, TypedCase{"999V99", "1.2.3", nullptr},
        TypedCase{"999V99", "-5", nullptr}, TypedCase{"999V99", "1e2", nullptr}, TypedCase{"999V99", "1,5", nullptr},
        TypedCase{"999", "821", "821"}, TypedCase{"999", "21", "021"}, TypedCase{"999", "8.1", nullptr},
        TypedCase{"999", "8210", nullptr}, TypedCase{"999", "", nullptr},
        TypedCase{"MMDDCCYY", "01152010", "01152010"}, TypedCase{"MMDDCCYY", "01/15/2010", "01152010"},
        TypedCase{"MMDDCCYY", "1/5/2010", "01052010"}, TypedCase{"MMDDCCYY", "1-5-2010", "01052010"},
        TypedCase{"MMDDCCYY", "12.31.2009", "12312009"},
        TypedCase{"MMDDCCYY", "13/45/2010", "13452010"},  // the program judges the calendar
        TypedCase{"MMDDCCYY", "1/5/10", nullptr}, TypedCase{"MMDDCCYY", "2010-01-15", nullptr},
        TypedCase{"MMDDCCYY", "1/5-2010", nullptr}, TypedCase{"MMDDCCYY", "0115201", nullptr},
        TypedCase{"MMDDCCYY", "011520100", nullptr}, TypedCase{"MMDDCCYY", "", nullptr},
        TypedCase{"MMDDCCYY", "ab/cd/efgh", nullptr}, TypedCase{"MMDDCCYY", std::string(100, '1'), nullptr}));

TEST(AcceptTyped, ChoicesAreTheOnlyValues) {
  const Picture picture = *ParsePicture("X(14)");
  const std::vector<std::string> choices = {"Hospital Based", "Independent"};
  std::string out(14, '#');
  EXPECT_TRUE(AcceptTyped(picture, "Independent", choices, out).ok());
  EXPECT_EQ(out, "Independent   ");
  EXPECT_TRUE(AcceptTyped(picture, "Hospital Based", choices, out).ok());
  EXPECT_EQ(out, "Hospital Based");
  // Choices match by exact case, and an empty value is refused here although a text picture
  // without choices stores it as spaces.
  EXPECT_FALSE(AcceptTyped(picture, "independent", choices, out).ok());
  EXPECT_FALSE(AcceptTyped(picture, "", choices, out).ok());
  // Still the last accepted value, so neither refusal wrote to the buffer.
  EXPECT_EQ(out, "Hospital Based");
}

}  // namespace
}  // namespace zk::dialog
