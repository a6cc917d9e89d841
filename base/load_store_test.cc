/*
 * Checks byte order and width of the loads and stores at odd addresses, and that CopySmall stays
 * within its length.
 */
#include "base/load_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zk {
namespace {

TEST(LoadStore, FirstByteIsTheLowOrderOne) {
  const char bytes[] = "\x01\x02\x03\x04\x05\x06\x07\x08";
  EXPECT_EQ(Load8(bytes), 0x0807060504030201u);
  EXPECT_EQ(Load4(bytes + 1), 0x05040302u);
  EXPECT_EQ(Load2(bytes + 3), 0x0504u);
  EXPECT_EQ(Load8BigEndian(bytes), 0x0102030405060708u);
  EXPECT_EQ(Load4BigEndian(bytes + 1), 0x02030405u);
  EXPECT_EQ(Load2BigEndian(bytes + 3), 0x0405u);
  char out[9] = "........";
  Store8(out, Load8(bytes));
  // This covers bytes 1 to 4 and Store2 covers 6 and 7; 0x01 and 0x06 survive from Store8, so a
  // store too wide would show.
  Store4(out + 1, 0x64636261u);
  Store2(out + 6, 0x7a79u);
  EXPECT_EQ(std::string(out, 8), std::string("\x01" "abcd" "\x06" "yz", 8));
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
    // Even at n = 32 this is a guard, dst[33].
    EXPECT_EQ(dst[n + 1], '#') << n;
  }
}

}  // namespace
}  // namespace zk
