#include "batch/field_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace zk::batch {
namespace {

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

// Every length to 32, between guard bytes.
TEST(CopySmall, CopiesExactlyTheBytes) {
  for (std::size_t n = 0; n <= 32; ++n) {
    char src[32], dst[34];
    for (std::size_t i = 0; i < sizeof src; ++i) src[i] = static_cast<char>('a' + i % 26);
    std::memset(dst, '#', sizeof dst);
    CopySmall(dst + 1, src, n);
    EXPECT_EQ(dst[0], '#') << n;
    EXPECT_EQ(std::string(dst + 1, n), std::string(src, n)) << n;
    EXPECT_EQ(dst[n + 1], '#') << n;
  }
}

TEST(CountText, Limits) {
  char out[kMaxCountText];
  EXPECT_EQ(std::string(out, CountText(0, out)), "0");
  EXPECT_EQ(std::string(out, CountText(18446744073709551615u, out)), "18446744073709551615");
}

// Every length, on both sides of each power of ten.
TEST(CountText, AgreesWithPlainDecimal) {
  char out[kMaxCountText];
  std::uint64_t power = 1;
  for (int digits = 1; digits <= 19; ++digits, power *= 10) {
    for (std::uint64_t n : {power - 1, power, power + 1, power * 3 + 7, power * 9 + power / 2})
      EXPECT_EQ(std::string(out, CountText(n, out)), std::to_string(n));
  }
  for (std::uint64_t n = 0; n < 100000; n += 7) EXPECT_EQ(std::string(out, CountText(n, out)), std::to_string(n));
}

TEST(CentsText, ExactBeyondSixtyFourBits) {
  char out[kMaxCentsText];
  EXPECT_EQ(std::string(out, CentsText(0, out)), "0.00");
  EXPECT_EQ(std::string(out, CentsText(5, out)), "0.05");
  EXPECT_EQ(std::string(out, CentsText(123405, out)), "1234.05");
  // 10^11 - 1 claims of 9,999,999.99 each.
  const Cents most = static_cast<Cents>(99'999'999'999u) * 999'999'999u;
  EXPECT_EQ(std::string(out, CentsText(most, out)), "999999998990000000.01");
}

TEST(PutRight, AlignsAndKeepsLowOrderDigits) {
  char field[6] = {' ', ' ', ' ', ' ', ' ', ' '};
  PutRight(field, 6, "42", 2);
  EXPECT_EQ(std::string(field, 6), "    42");
  PutRight(field, 6, "12345678", 8);
  EXPECT_EQ(std::string(field, 6), "345678");
}

}  // namespace
}  // namespace zk::batch
