#include "base/printable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zk {
namespace {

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

TEST(PrintableCopy, InPlaceOfEveryOtherByte) {
  EXPECT_EQ(PrintableCopy(std::string_view("line\r\none\x80\xff end", 16)), "line??one?? end?");
  EXPECT_EQ(PrintableCopy(""), "");
}

}  // namespace
}  // namespace zk
