#include "pricing/decimal_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace zk {
namespace {

// A number field's shape, as PutDecimalDigits reads it.
struct Shape {
  std::size_t width;
  std::size_t decimals;
};

struct DecimalCase {
  const char* digits;
  std::size_t decimals;
  const char* text;  // "" : not digits
};

class DecimalTextTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalTextTest, Formats) {
  const DecimalCase& c = GetParam();
  char out[kMaxDecimalText];
  const std::size_t n = DecimalText(c.digits, std::strlen(c.digits), c.decimals, out);
  EXPECT_EQ(std::string(out, n), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DecimalTextTest,
    ::testing::Values(DecimalCase{"000017550", 2, "175.50"},  // 9(7)V99
                      DecimalCase{"000000000", 2, "0.00"},
                      DecimalCase{"999999999", 2, "9999999.99"},
                      DecimalCase{"010234", 4, "1.0234"},     // 99V9(4)
                      DecimalCase{"100000", 5, "1.00000"},    // 9V9(5)
                      DecimalCase{"074", 0, "74"},            // 999
                      DecimalCase{"000", 0, "0"},
                      DecimalCase{"050", 3, "0.050"},         // no integer digits
                      DecimalCase{"00001755 ", 2, ""},
                      DecimalCase{"      ", 4, ""},
                      DecimalCase{"-00001755", 2, ""}));

// Every width and number of decimals, with runs of zeros of every length
// in front, against the rule as it reads.
TEST(DecimalText, AgreesWithTheRuleForEveryShape) {
  std::mt19937 rng(3);
  for (std::size_t n = 1; n <= 18; ++n) {
    for (std::size_t decimals = 0; decimals <= n; ++decimals) {
      for (std::size_t zeros = 0; zeros <= n; ++zeros) {
        std::string field(n, '0');
        for (std::size_t i = zeros; i < n; ++i) field[i] = static_cast<char>('0' + rng() % 10);
        std::string whole;
        std::size_t first = 0;
        while (first + 1 < n - decimals && field[first] == '0') ++first;
        for (std::size_t i = first; i < n - decimals; ++i) whole.push_back(field[i]);
        if (whole.empty()) whole.push_back('0');
        if (decimals > 0) whole.push_back('.');
        for (std::size_t i = n - decimals; i < n; ++i) whole.push_back(field[i]);
        char out[kMaxDecimalText + 8];
        std::memset(out, '#', sizeof out);
        const std::size_t len = DecimalText(field.data(), n, decimals, out);
        ASSERT_EQ(std::string(out, len), whole) << field << " with " << decimals;
        ASSERT_EQ(out[len], '#') << "a byte written past the text";
      }
    }
  }
}

// Text to the digits of a field of 3 integer digits and 2 decimals, or ""
// when it is no decimal number; and whether it fits that field.
TEST(SplitDecimal, ReadsEveryShapeOfNumber) {
  struct Case {
    std::string_view text;
    const char* digits;  // "" : no decimal number
    bool fits;
  };
  const Case cases[] = {
      {"175.5", "17550", true}, {"175", "17500", true},  {"175.", "17500", true},  {".5", "00050", true},
      {"0007.25", "00725", true}, {"0", "00000", true},  {"1234", "", false},      {"1.234", "", false},
      {".", "", false},           {"", "", false},        {"1.2.3", "", false},     {"1,5", "", false},
      {" 1", "", false},          {"-1", "", false},
  };
  for (const Case& c : cases) {
    DecimalParts number;
    const bool fits = SplitDecimal(c.text, number) && number.significant.size() <= 3 && number.fraction.size() <= 2;
    EXPECT_EQ(fits, c.fits) << c.text;
    if (!fits) continue;
    char out[5];
    PutDecimalDigits(number, Shape{5, 2}, out);
    EXPECT_EQ(std::string(out, 5), c.digits) << c.text;
  }
  // A number too wide for the field is still a number.
  DecimalParts number;
  ASSERT_TRUE(SplitDecimal("001234.567", number));
  EXPECT_EQ(number.whole, "001234");
  EXPECT_EQ(number.significant, "1234");
  EXPECT_EQ(number.fraction, "567");
  ASSERT_TRUE(SplitDecimal("000", number));
  EXPECT_EQ(number.whole, "000");
  EXPECT_EQ(number.significant, "");
  EXPECT_EQ(number.fraction, "");
}

// Digits to text and back give the field again, for every shape.
TEST(DecimalText, ReadsBackAsTheSameDigits) {
  std::mt19937 rng(5);
  for (std::size_t n = 1; n <= 18; ++n) {
    for (std::size_t decimals = 0; decimals <= n; ++decimals) {
      std::string field(n, '0');
      for (char& c : field) c = static_cast<char>('0' + rng() % 10);
      char text[kMaxDecimalText];
      const std::size_t len = DecimalText(field.data(), n, decimals, text);
      DecimalParts number;
      ASSERT_TRUE(SplitDecimal(std::string_view(text, len), number)) << field;
      std::string back(n, '#');
      PutDecimalDigits(number, Shape{n, decimals}, back.data());
      ASSERT_EQ(back, field) << std::string_view(text, len);
    }
  }
}

}  // namespace
}  // namespace zk
