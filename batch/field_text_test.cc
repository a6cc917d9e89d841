#include "batch/field_text.h"

#include <gtest/gtest.h>

#include <cstring>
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

TEST(CopyPrintable, ReplacesWhatARecordCannotHold) {
  const char in[] = {'a', '\0', '\t', '~', '\x7f', '\xc3', ' '};
  char out[sizeof in];
  CopyPrintable(in, sizeof in, out);
  EXPECT_EQ(std::string(out, sizeof out), "a??~?? ");
}

// Every byte at every place of copies of every length to 17, among
// printable neighbours: word by word or byte by byte, the same bytes.
TEST(CopyPrintable, EveryByteAtEveryPlace) {
  for (std::size_t n = 1; n <= 17; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        char in[17], out[17];
        std::memset(in, 'x', sizeof in);
        in[at] = static_cast<char>(byte);
        CopyPrintable(in, n, out);
        const char want = byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '?';
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_EQ(out[i], i == at ? want : 'x') << "byte " << byte << " at " << at << " of " << n;
      }
    }
  }
}

}  // namespace
}  // namespace zk::batch
