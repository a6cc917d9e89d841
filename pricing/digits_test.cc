/*
 * Holds the word-at-a-time digit code to plain references: snprintf and stoll for writing and
 * reading, a byte range for the digit test. The widths are chosen to reach the eight-, four-, two-
 * and one-byte steps and the overlapping last word.
 */
#include "pricing/digits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace zk {
namespace {

// The word-at-a-time conversions against the plain definition.
TEST(DigitsTest, ConversionsAgreeWithPlainDecimal) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    // Small values first, for long runs of leading zeros, then random ones below 10^15.
    std::uint64_t value = i < 1000 ? static_cast<std::uint64_t>(i) : rng() % 1000000000000000ull;
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 12u, 15u}) {
      char want[32];
      std::snprintf(want, sizeof want, "%020llu", static_cast<unsigned long long>(value));
      // The last n of 20 zero-filled characters: 17550 with n = 4 gives "7550".
      std::string expect(want + 20 - n, n);
      char got[16];
      PutDigits(got, n, value);
      ASSERT_EQ(std::string(got, n), expect) << value << " n=" << n;
      ASSERT_TRUE(AllDigits(got, n));
      ASSERT_EQ(DigitsValue(got, n), std::stoll(expect));
    }
  }
}

TEST(DigitsTest, AllDigitsRejectsEveryNonDigitAtEveryPlace) {
  // Bytes from 0xFA up matter too: adding 6 to them carries into the next byte of the word.
  for (int c = 0; c < 256; ++c) {
    bool digit = c >= '0' && c <= '9';
    for (std::size_t n : {1u, 4u, 6u, 8u, 9u}) {
      for (std::size_t at = 0; at < n; ++at) {
        char field[9];
        std::memset(field, '7', sizeof field);
        field[at] = static_cast<char>(c);
        ASSERT_EQ(AllDigits(field, n), digit) << c << " at " << at << " of " << n;
      }
    }
  }
}

// A field of N characters, all `c` but for `other` at `at` (N: no change).
template <std::size_t N>
void ExpectAllCharSeesEveryPlace() {
  for (std::size_t at = 0; at <= N; ++at) {
    char field[N];
    std::memset(field, '0', N);
    if (at < N) field[at] = ' ';
    EXPECT_EQ(AllChar(field, '0'), at == N) << "at " << at << " of " << N;
    // With N = 1 the replaced byte is the whole field, which is then all spaces.
    EXPECT_EQ(AllChar(field, ' '), N == 1 && at == 0) << "at " << at << " of " << N;
  }
}

TEST(DigitsTest, AllCharSeesEveryPlaceOfEveryWidth) {
  ExpectAllCharSeesEveryPlace<1>();
  ExpectAllCharSeesEveryPlace<2>();
  ExpectAllCharSeesEveryPlace<3>();
  ExpectAllCharSeesEveryPlace<4>();
  ExpectAllCharSeesEveryPlace<5>();
  ExpectAllCharSeesEveryPlace<6>();
  ExpectAllCharSeesEveryPlace<7>();
  ExpectAllCharSeesEveryPlace<8>();
  ExpectAllCharSeesEveryPlace<9>();
  ExpectAllCharSeesEveryPlace<15>();
  // Two whole words, then one ending at the last byte that rereads seven bytes.
  ExpectAllCharSeesEveryPlace<17>();
}

}  // namespace
}  // namespace zk
