/*
 * Checks the text helpers against literal results and std::to_string, at the limits and where the
 * number of digits changes. They return a length and write no closing NUL, so each result is made
 * a string from pointer and length.
 */
#include "batch/field_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zk::batch {
namespace {

TEST(CountText, Limits) {
  char out[kMaxCountText];
  EXPECT_EQ(std::string(out, CountText(0, out)), "0");
  EXPECT_EQ(std::string(out, CountText(18446744073709551615u, out)), "18446744073709551615");
}

// Every length, on both sides of each power of ten.
TEST(CountText, AgreesWithPlainDecimal) {
  char out[kMaxCountText];
  std::uint64_t power = 1;
  // In the last round power is 10^18 and the largest n is 9.5 * 10^18, still below 2^64.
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
  // The amount is near 10^20 cents, more than 64 bits hold.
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
