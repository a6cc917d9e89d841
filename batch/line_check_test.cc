/*
 * Checks which lines CheckLine accepts as claim records and what it reports about the others. A
 * table of lines built from a length and at most one planted byte covers the limits of length and
 * byte range. Two further tests cover what the table leaves out: several bad bytes in one line,
 * and the full range of byte values at three places.
 */
#include "batch/line_check.h"

#include <gtest/gtest.h>

#include <string>

namespace zk::batch {
namespace {

struct LineCase {
  const char* name;
  std::size_t length;
  int bad_at;           // -1: no bad byte put in
  unsigned char bad;
  LineFault fault;
};

class CheckLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CheckLineTest, Verdict) {
  const LineCase& c = GetParam();
  std::string line(c.length, 'A');
  // The planted byte may be a printable one: the space and tilde rows use it to show that both
  // ends of the range are accepted.
  if (c.bad_at >= 0) line[static_cast<std::size_t>(c.bad_at)] = static_cast<char>(c.bad);
  const LineVerdict v = CheckLine(line.data(), line.size());
  EXPECT_EQ(v.fault, c.fault);
  // CheckLine sets the offset and byte only for this fault; for the others they keep their
  // defaults.
  if (c.fault == LineFault::kBadByte) {
    EXPECT_EQ(v.bad_offset, static_cast<std::uint32_t>(c.bad_at));
    EXPECT_EQ(v.bad_byte, c.bad);
  }
}

// Offset 122 is the last of 123 characters. The row of length 100 holds a NUL too, but the length
// is judged first and CheckLine returns before it looks at a byte.
INSTANTIATE_TEST_SUITE_P(
    Lines, CheckLineTest,
    ::testing::Values(
        LineCase{"ClaimOfPrintableCharacters", 123, -1, 0, LineFault::kNone},
        LineCase{"SpaceIsPrintable", 123, 0, ' ', LineFault::kNone},
        LineCase{"TildeIsPrintable", 123, 122, '~', LineFault::kNone},
        LineCase{"EmptyLine", 0, -1, 0, LineFault::kWrongLength},
        LineCase{"OneShort", 122, -1, 0, LineFault::kWrongLength},
        LineCase{"OneLong", 124, -1, 0, LineFault::kWrongLength},
        LineCase{"WrongLengthWinsOverBadByte", 100, 3, 0x00, LineFault::kWrongLength},
        LineCase{"NulFirst", 123, 0, 0x00, LineFault::kBadByte},
        LineCase{"TabInside", 123, 40, '\t', LineFault::kBadByte},
        LineCase{"CarriageReturnInside", 123, 60, '\r', LineFault::kBadByte},
        LineCase{"CarriageReturnLast", 123, 122, '\r', LineFault::kBadByte},
        LineCase{"UnitSeparator", 123, 5, 0x1F, LineFault::kBadByte},
        LineCase{"Delete", 123, 90, 0x7F, LineFault::kBadByte},
        LineCase{"FirstHighByte", 123, 122, 0x80, LineFault::kBadByte},
        LineCase{"Utf8LeadByte", 123, 10, 0xC3, LineFault::kBadByte},
        LineCase{"ByteFF", 123, 64, 0xFF, LineFault::kBadByte}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CheckLineTest, ReportsTheFirstOfSeveralBadBytes) {
  std::string line(123, '0');
  // Planted out of order, so the expected offset 20 is the lowest one and not the first written.
  line[70] = '\x01';
  line[20] = '\x7F';
  line[100] = '\x02';
  const LineVerdict v = CheckLine(line.data(), line.size());
  EXPECT_EQ(v.fault, LineFault::kBadByte);
  EXPECT_EQ(v.bad_offset, 20u);
  EXPECT_EQ(v.bad_byte, 0x7F);
}

TEST(CheckLineTest, EveryByteValueIsJudgedAtEveryPlaceClass) {
  // An int counter can reach 256 and end the loop; an unsigned char would wrap to 0.
  for (int b = 0; b < 256; ++b) {
    for (std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{122}}) {
      std::string line(123, 'x');
      line[at] = static_cast<char>(b);
      const bool printable = b >= 0x20 && b <= 0x7E;
      EXPECT_EQ(CheckLine(line.data(), 123).fault, printable ? LineFault::kNone : LineFault::kBadByte)
          << "byte " << b << " at " << at;
    }
  }
}

}  // namespace
}  // namespace zk::batch
