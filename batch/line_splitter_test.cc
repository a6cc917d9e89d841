#include "batch/line_splitter.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/code_paths.h"
#include "batch/input_source.h"
#include "batch/line_check.h"

namespace zk::batch {
namespace {

// A file descriptor reading the given bytes.
int BytesFd(const std::string& bytes) {
  const int fd = memfd_create("lines", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
  return fd;
}

struct Line {
  std::uint64_t length;
  std::string stored;  // the characters kept
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << "{" << l.length << ", \"" << l.stored << "\"}";
}

// Every line of `source`, the pieces taken one after the other as the
// pipeline's split turn takes them.
std::vector<Line> SplitAll(InputSource& source, SplitState& state, std::uint64_t* input_bytes = nullptr) {
  std::vector<char> buf(source.piece_bytes() + kPiecePadding);
  std::vector<Line> lines;
  std::uint64_t expected_first = 1;
  for (std::uint64_t seq = 0; !state.ended(); ++seq) {
    const Piece piece = source.Read(seq, buf.data());
    EXPECT_LE(piece.bytes, source.piece_bytes());
    const PieceLines got = state.TakeLines(buf.data(), piece, ScanPiece(buf.data(), piece.bytes));
    EXPECT_EQ(got.first_line, expected_first);
    ForEachLine(buf.data(), piece.bytes, got, [&](char* slot, std::uint64_t length) {
      lines.push_back({length, std::string(slot, length < kSlotLen ? length : kSlotLen)});
    });
    expected_first += got.count;
  }
  EXPECT_EQ(state.lines(), lines.size());
  if (input_bytes) *input_bytes = state.bytes();
  return lines;
}

// Reads fd as a file (positional pieces) or as a stream.
std::vector<Line> ReadAll(int fd, bool positional, std::size_t piece_bytes = kPieceBytes,
                          std::uint64_t* input_bytes = nullptr) {
  const std::unique_ptr<InputSource> source =
      positional ? OpenInputSource(fd, piece_bytes) : OpenStreamSource(fd, piece_bytes);
  SplitState state;
  std::vector<Line> lines = SplitAll(*source, state, input_bytes);
  EXPECT_EQ(state.error(), 0);
  source->Finish(state.bytes());
  return lines;
}

struct SplitCase {
  const char* name;
  std::string input;
  std::vector<Line> lines;
};

class LineSplitterTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitterTest, SplitsLinesWhereverThePiecesEnd) {
  // Pieces of one byte, of a few, and whole: every line end, CR LF pair
  // and record split at every place between two pieces.
  const SplitCase& c = GetParam();
  for (bool positional : {false, true}) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, kSlotLen - 1,
                              kSlotLen, kSlotLen + 1, kPieceBytes}) {
      const int fd = BytesFd(c.input);
      std::uint64_t bytes = 0;
      EXPECT_EQ(ReadAll(fd, positional, piece, &bytes), c.lines)
          << (positional ? "file" : "stream") << ", pieces of " << piece;
      EXPECT_EQ(bytes, c.input.size());
      close(fd);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LineSplitterTest,
    ::testing::Values(
        SplitCase{"EmptyStreamHasNoLines", "", {}},
        SplitCase{"LineFeedEndsALine", "ab\ncd\n", {{2, "ab"}, {2, "cd"}}},
        SplitCase{"LastLineWithoutLineEnd", "ab\ncd", {{2, "ab"}, {2, "cd"}}},
        SplitCase{"CrLfIsALineEnd", "ab\r\ncd\r\n", {{2, "ab"}, {2, "cd"}}},
        SplitCase{"MixedLineEnds", "ab\r\ncd\nef", {{2, "ab"}, {2, "cd"}, {2, "ef"}}},
        SplitCase{"CrEndingTheStreamIsALineEnd", "ab\ncd\r", {{2, "ab"}, {2, "cd"}}},
        SplitCase{"CrAloneEndingTheStreamIsAnEmptyLine", "ab\n\r", {{2, "ab"}, {0, ""}}},
        SplitCase{"OnlyOneCrIsDropped", "ab\r\r\n", {{3, "ab\r"}}},
        SplitCase{"CrInsideStays", "a\rb\n", {{3, "a\rb"}}},
        SplitCase{"EmptyLinesAreLines", "\n\nab\n\n", {{0, ""}, {0, ""}, {2, "ab"}, {0, ""}}},
        SplitCase{"CrAloneIsAnEmptyLine", "\r\n", {{0, ""}}},
        SplitCase{"NulIsAnOrdinaryByte", std::string("a\0b\n", 4), {{3, std::string("a\0b", 3)}}},
        SplitCase{"RecordWithoutFinalLineEnd", "ab\n" + std::string(123, 'r'),
                  {{2, "ab"}, {123, std::string(123, 'r')}}},
        SplitCase{"RecordWithCrLf", std::string(123, 'r') + "\r\n" + std::string(123, 's') + "\r\n",
                  {{123, std::string(123, 'r')}, {123, std::string(123, 's')}}},
        SplitCase{"LongLineKeepsItsFirstCharacters", std::string(300, 'x') + "\r\nab\n",
                  {{300, std::string(kSlotLen, 'x')}, {2, "ab"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LineSplitterLimits, LinesLongerThanAPieceKeepTheirLength) {
  // Lines spanning several pieces, and a last one without a line end.
  const std::size_t big = 3 * kPieceBytes + 17;
  std::string input = std::string(big, 'y') + "\r\n" + "z\n" + std::string(big, 'w');
  for (bool positional : {false, true}) {
    const int fd = BytesFd(input);
    const std::vector<Line> lines = ReadAll(fd, positional);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (Line{big, std::string(kSlotLen, 'y')}));
    EXPECT_EQ(lines[1], (Line{1, "z"}));
    EXPECT_EQ(lines[2], (Line{big, std::string(kSlotLen, 'w')}));
    close(fd);
  }
}

TEST(LineSplitterLimits, LinesArrivingInPiecesFromAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string input = "first line\r\nsecond\nthird";
  std::thread writer([&] {
    for (char c : input) {
      ASSERT_EQ(write(fds[1], &c, 1), 1);
      std::this_thread::yield();
    }
    close(fds[1]);
  });
  const std::vector<Line> lines = ReadAll(fds[0], true);  // a pipe is read as it comes
  writer.join();
  close(fds[0]);
  EXPECT_EQ(lines, (std::vector<Line>{{10, "first line"}, {6, "second"}, {5, "third"}}));
}

TEST(LineSplitterLimits, ReadErrorEndsTheLines) {
  // A descriptor open for writing only cannot be read.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::unique_ptr<InputSource> source = OpenInputSource(fds[1]);
  SplitState state;
  EXPECT_TRUE(SplitAll(*source, state).empty());
  EXPECT_NE(state.error(), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST(LineSplitterLimits, ReadErrorDropsOnlyTheLineItCuts) {
  // Lines finished before the failed piece stay; the unfinished one goes.
  SplitState state;
  const char first[] = "ab\ncd";
  PieceLines got = state.TakeLines(first, Piece{5, false, 0}, ScanPiece(first, 5));
  EXPECT_EQ(got.count, 1u);
  got = state.TakeLines(nullptr, Piece{0, true, EIO}, PieceScan{});
  EXPECT_EQ(got.count, 0u);
  EXPECT_TRUE(state.ended());
  EXPECT_EQ(state.error(), EIO);
  EXPECT_EQ(state.lines(), 1u);
}

TEST(LineSplitterLimits, FileCutShortWhileReadIsAReadError) {
  // The file is read to the size it had at the start: a piece that ends
  // before it finds a file that was cut short, not the end of the input.
  const int fd = BytesFd("ab\ncd\nef\ngh\n");
  const std::unique_ptr<InputSource> source = OpenInputSource(fd, 4);
  ASSERT_TRUE(source->positional());
  char buf[4];
  Piece piece = source->Read(0, buf);
  EXPECT_EQ(piece.bytes, 4u);
  EXPECT_FALSE(piece.last);
  ASSERT_EQ(ftruncate(fd, 6), 0);
  piece = source->Read(1, buf);
  EXPECT_TRUE(piece.last);
  EXPECT_EQ(piece.error, kReadCutShort);
  EXPECT_EQ(piece.bytes, 0u);
  EXPECT_EQ(ReadErrorText(kReadCutShort), "the file is shorter than when the run began");
  EXPECT_EQ(ReadErrorText(EIO), std::strerror(EIO));
  // Cut at a piece's end: the next piece finds nothing where bytes were.
  ASSERT_EQ(ftruncate(fd, 4), 0);
  piece = source->Read(1, buf);
  EXPECT_EQ(piece.error, kReadCutShort);
  close(fd);
}

TEST(LineSplitterLimits, NoMoreThanTheMostLines) {
  for (std::size_t piece : {std::size_t{1}, std::size_t{4}, kPieceBytes}) {
    const int fd = BytesFd("1\n2\n3\n4\n5\n");
    const std::unique_ptr<InputSource> source = OpenInputSource(fd, piece);
    SplitState state(3);
    EXPECT_EQ(SplitAll(*source, state), (std::vector<Line>{{1, "1"}, {1, "2"}, {1, "3"}})) << piece;
    EXPECT_TRUE(state.too_many_lines());
    close(fd);
  }
  // Exactly the most is not too many.
  const int fd = BytesFd("1\n2\n3");
  const std::unique_ptr<InputSource> source = OpenInputSource(fd, 2);
  SplitState state(3);
  EXPECT_EQ(SplitAll(*source, state).size(), 3u);
  EXPECT_FALSE(state.too_many_lines());
  close(fd);
}

// The lines as the rules above define them, the simple way.
std::vector<Line> ReferenceLines(const std::string& input) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t lf = input.find('\n', at);
    const bool ended = lf != std::string::npos;
    if (!ended) lf = input.size();
    std::string text = input.substr(at, lf - at);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    lines.push_back({text.size(), text.substr(0, kSlotLen)});
    at = lf + 1;
  }
  return lines;
}

// Lines of every length around a claim record's, long ones, empty ones,
// CR LF and lone CRs.
std::string MixedLines(int count, std::uint64_t seed) {
  std::uint64_t state = seed;
  auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<unsigned>(state >> 33);
  };
  std::string input;
  for (int i = 0; i < count; ++i) {
    const unsigned kind = next() % 10;
    const std::size_t n = kind < 6 ? 120 + next() % 8 : kind < 8 ? next() % 300 : kind < 9 ? 0 : 1000 + next() % 5000;
    std::string line(n, 'a');
    for (char& c : line) c = static_cast<char>('!' + next() % 90);
    if (n > 3 && next() % 20 == 0) line[next() % n] = '\r';
    input += line + (next() % 3 == 0 ? "\r\n" : "\n");
  }
  return input + "last line without an end\r";
}

TEST(LineSplitterLimits, AnyMixOfLineLengthsAndEndsSplitsAsTheRulesSay) {
  const std::string input = MixedLines(40000, 99);
  const std::vector<Line> expected = ReferenceLines(input);
  for (bool positional : {false, true}) {
    for (std::size_t piece : {std::size_t{4093}, kPieceBytes}) {
      const int fd = BytesFd(input);
      const std::vector<Line> lines = ReadAll(fd, positional, piece);
      close(fd);
      ASSERT_EQ(lines.size(), expected.size());
      for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], expected[i]) << "line " << i + 1;
    }
  }
}

TEST(LineSplitterLimits, EveryPieceSizeSplitsTheSameLines) {
  // Every piece size up to past a long line: each line end, CR LF pair and
  // claim record cut at every offset.
  const std::string input = MixedLines(60, 7);
  const std::vector<Line> expected = ReferenceLines(input);
  const int fd = BytesFd(input);
  for (std::size_t piece = 1; piece <= 6100; piece += piece < 300 ? 1 : 97) {
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(ReadAll(fd, true, piece), expected) << "pieces of " << piece;
  }
  close(fd);
}

TEST(LineSplitterLimits, LineEndsThatOnlyLookEvenlySpacedAreFoundWhereTheyAre) {
  // Whether the scan takes the LFs as evenly spaced: the count and the
  // first and last LF fit a stride in the first and fourth case, with an
  // LF off it; lines of one length, CR LF ends and a last line without an
  // end; no LF at all.
  struct Case {
    std::string input;
    bool even;
  };
  for (const Case& c : std::vector<Case>{{"x\n\nyy\n", false},
                                         {"ab\ncd\nef\n", true},
                                         {"ab\r\ncd\r\nef\r\nlast", true},
                                         {"a\nbcd\nef\ng\n", false},
                                         {"\n\n\n", true},
                                         {"no end", false}}) {
    const std::string padded = c.input + std::string(kPiecePadding, '\n');
    EXPECT_EQ(ScanPiece(padded.data(), c.input.size()).regular_lfs, c.even) << c.input;
    const int fd = BytesFd(c.input);
    EXPECT_EQ(ReadAll(fd, true, c.input.size()), ReferenceLines(c.input)) << c.input;
    close(fd);
  }
}

TEST(LineSplitterLimits, FileIsReadFromTheDescriptorsPositionAndLeftAtItsEnd) {
  // As a shell hands over a file of which a first command read a line.
  std::string input = "header line\n";
  for (int i = 0; i < 300000; ++i) input += "line " + std::to_string(i) + "\n";  // several pieces
  const int fd = BytesFd(input);
  ASSERT_EQ(lseek(fd, 12, SEEK_SET), 12);
  std::vector<Line> lines = ReadAll(fd, true);
  ASSERT_EQ(lines.size(), 300000u);
  EXPECT_EQ(lines.front().stored, "line 0");
  EXPECT_EQ(lines.back().stored, "line 299999");
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(input.size()));
  close(fd);
}

// The scan paths this machine has; each must give the same scan.
std::vector<ScanPath> Paths() {
  std::vector<ScanPath> paths;
  for (ScanPath p : {ScanPath::kBytes, ScanPath::kSse2, ScanPath::kAvx2})
    if (ScanPathAvailable(p)) paths.push_back(p);
  return paths;
}

const char* PathName(ScanPath p) { return p == ScanPath::kBytes ? "bytes" : p == ScanPath::kSse2 ? "sse2" : "avx2"; }

// A vector scan is there only where it is built: the portable build
// (ZK_PORTABLE) scans byte by byte whatever the processor has.
TEST(LineSplitterScan, VectorScansOnlyWhereBuilt) {
  EXPECT_EQ(ScanPathAvailable(ScanPath::kSse2), ZK_USE_SSE2 == 1);
  if (!ZK_USE_AVX2) {
    EXPECT_FALSE(ScanPathAvailable(ScanPath::kAvx2));
  }
  if (ZK_PORTABLE) {
    EXPECT_EQ(Paths(), std::vector<ScanPath>{ScanPath::kBytes});
  }
}

TEST(LineSplitterScan, ScanCountsTheLineEnds) {
  const std::string bytes = "a\nbb\n\nccc";
  for (ScanPath path : Paths()) {
    const PieceScan scan = ScanPieceWith(path, bytes.data(), bytes.size());
    EXPECT_EQ(scan.line_ends, 3u) << PathName(path);
    EXPECT_EQ(scan.first_lf, 1u) << PathName(path);
    EXPECT_EQ(scan.last_lf, 5u) << PathName(path);
    EXPECT_EQ(ScanPieceWith(path, bytes.data(), 1).line_ends, 0u) << PathName(path);
  }
}

TEST(LineSplitterScan, ScanCountsPastWhatAByteLaneHolds) {
  const std::string lfs(70001, '\n');
  for (ScanPath path : Paths()) {
    const PieceScan scan = ScanPieceWith(path, lfs.data(), lfs.size() - 1);
    EXPECT_EQ(scan.line_ends, 70000u) << PathName(path);
    EXPECT_EQ(scan.last_lf, 69999u) << PathName(path);
    EXPECT_EQ(scan.clean_until, 70000u) << PathName(path);
  }
}

// Where the piece stops holding only record bytes and line ends, as the
// rule says it byte by byte.
std::size_t CleanUntil(const std::string& buf, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto c = static_cast<unsigned char>(buf[i]);
    if (!(IsRecordByte(c) || c == '\n' || (c == '\r' && buf[i + 1] == '\n'))) return i;
  }
  return bytes;
}

// The scan of the first `bytes` of buf (padding after them) by every path,
// against the rule. Returns false after the first difference.
bool ScansAsTheRuleSays(const std::string& buf, std::size_t bytes, const std::string& what) {
  const auto line_ends =
      static_cast<std::size_t>(std::count(buf.begin(), buf.begin() + static_cast<long>(bytes), '\n'));
  const std::size_t clean_until = CleanUntil(buf, bytes);
  for (ScanPath path : Paths()) {
    const PieceScan scan = ScanPieceWith(path, buf.data(), bytes);
    EXPECT_EQ(scan.line_ends, line_ends) << PathName(path) << " " << what;
    EXPECT_EQ(scan.clean_until, clean_until) << PathName(path) << " " << what;
    if (scan.line_ends != line_ends || scan.clean_until != clean_until) return false;
  }
  return true;
}

TEST(LineSplitterScan, EveryByteValueAtOffsetsAroundTheLanesAndBlocks) {
  // Lines of 123 characters; one byte changed at a time, at the offsets
  // where the vector loops, their 64-byte steps and blocks (63 steps of
  // 16-byte lanes, 127 of 32-byte ones) and the tail meet -- alone, and
  // with a second byte outside the range later in the same 64 bytes or
  // the next.
  std::string base;
  while (base.size() < 8300) base += std::string(123, 'A') + "\n";
  const std::size_t bytes = 8250;
  base[bytes] = '\0';  // the padding
  for (std::size_t at : {0, 1, 14, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 123, 4031, 4032, 4033, 4079, 4080,
                         4081, 4095, 4096, 8127, 8128, 8129, 8191, 8192, 8193, 8223, 8224, 8225, 8233, 8234, 8248,
                         8249}) {
    for (int v = 0; v < 512; ++v) {
      std::string buf = base;
      buf[at] = static_cast<char>(v);
      if (v >= 256 && at + 20 < bytes) buf[at + 20] = '\x01';
      if ((v & 0xFF) == '\r' && at % 2 == 0) buf[at + 1] = '\n';  // also a CR that ends a line
      ASSERT_TRUE(ScansAsTheRuleSays(buf, bytes, std::to_string(at) + " " + std::to_string(v)));
    }
  }
}

TEST(LineSplitterScan, EveryPathAtEveryPlaceOfAVectorAndEveryLength) {
  // A byte outside the record range, or a CR (before an LF or not), at
  // every place of the first 128 bytes, the 128 around the end of a block
  // of either vector width and the last 128; then pieces of every length
  // modulo 64 (and around the blocks), clean and with such a byte in their
  // last vectors.
  std::string base;
  while (base.size() < 8400) base += std::string(123, 'A') + "\n";
  const char outside[] = {'\0', '\t', '\x1f', '\x7f', '\x80', '\xff', '\r'};
  auto each_byte_at = [&](std::string& buf, std::size_t n, std::size_t at) {
    const std::string where = std::to_string(n) + " at " + std::to_string(at) + " byte ";
    const char was = buf[at], after = buf[at + 1];
    for (const char c : outside) {
      buf[at] = c;
      const std::string what = where + std::to_string(static_cast<unsigned char>(c));
      if (!ScansAsTheRuleSays(buf, n, what)) return false;
      if (c == '\r' && at + 1 < n) {
        buf[at + 1] = '\n';
        if (!ScansAsTheRuleSays(buf, n, what + " before an LF")) return false;
        buf[at + 1] = after;
      }
    }
    buf[at] = was;
    return true;
  };
  {
    const std::size_t n = 8250;
    std::string buf = base.substr(0, n) + std::string(kPiecePadding, 'A');
    for (std::size_t k = 0; k < 128; ++k)
      for (std::size_t at : {k, 64 * 63 - 64 + k, 64 * 127 - 64 + k, n - 128 + k})
        ASSERT_TRUE(each_byte_at(buf, n, at));
  }
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < 200; ++n) lengths.push_back(n);
  for (std::size_t n = 4000; n < 4100; ++n) lengths.push_back(n);
  for (std::size_t n = 8100; n < 8200; ++n) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    std::string buf = base.substr(0, n) + std::string(kPiecePadding, 'A');
    ASSERT_TRUE(ScansAsTheRuleSays(buf, n, "clean, " + std::to_string(n)));
    for (std::size_t back : {1, 2, 16, 17, 32, 33, 64, 65}) {
      if (back > n) break;
      ASSERT_TRUE(each_byte_at(buf, n, n - back));
    }
  }
}

TEST(LineSplitterScan, EveryPathScansRandomBytesAlike) {
  // Mostly record bytes, with LFs, CR LFs, lone CRs and bytes outside the
  // range at random, in pieces of random length.
  std::uint32_t state = 12345;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = next() % 20000;
    const std::uint32_t odd_every = 1 + next() % 3000;
    std::string buf(n + kPiecePadding, 'A');
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t r = next();
      if (r % 97 == 0) {
        buf[i] = '\n';
      } else if (r % 211 == 0 && i + 1 < n) {
        buf[i] = '\r';
        if (r % 2 == 0) buf[++i] = '\n';
      } else if (r % odd_every == 0) {
        buf[i] = static_cast<char>(r >> 24);
      } else {
        buf[i] = static_cast<char>(0x20 + (r >> 8) % 95);
      }
    }
    ASSERT_TRUE(ScansAsTheRuleSays(buf, n, "round " + std::to_string(round)));
  }
}

TEST(LineSplitterScan, LinesMarkedCleanHoldOnlyRecordBytes) {
  // CR LF line ends, and some lines with a byte a record cannot hold.
  std::vector<std::string> want;
  std::string input;
  for (int i = 0; i < 400; ++i) {
    std::string line(123, static_cast<char>('0' + i % 10));
    if (i % 37 == 5) line[static_cast<std::size_t>(i) % 123] = "\t\r\x7f\x80\x01"[i % 5];
    if (i % 53 == 7) line.resize(60);
    want.push_back(line);
    input += line + (i % 2 ? "\r\n" : "\n");
  }
  for (const std::size_t piece_bytes : {std::size_t{1}, std::size_t{16}, std::size_t{17}, std::size_t{129},
                                        std::size_t{4096}, std::size_t{1} << 16}) {
    SplitState state;
    std::vector<char> buf(piece_bytes + kPiecePadding);
    std::size_t n = 0, clean = 0;
    for (std::size_t at = 0; at < input.size(); at += piece_bytes) {
      Piece piece;
      piece.bytes = std::min(piece_bytes, input.size() - at);
      piece.last = at + piece.bytes == input.size();
      std::memcpy(buf.data(), input.data() + at, piece.bytes);
      const PieceLines got = state.TakeLines(buf.data(), piece, ScanPiece(buf.data(), piece.bytes));
      ForEachLine(buf.data(), piece.bytes, got, [&](char* slot, std::uint64_t length, bool is_clean) {
        ASSERT_LT(n, want.size());
        ASSERT_EQ(length, want[n].size());
        if (is_clean) {
          ++clean;
          for (const char c : want[n]) ASSERT_TRUE(IsRecordByte(static_cast<unsigned char>(c))) << "line " << n + 1;
          EXPECT_EQ(CheckLine(slot, length).fault, CheckLength(length).fault);
        }
        ++n;
      });
    }
    EXPECT_EQ(n, want.size());
    // In one piece, every line before the first bad one is known clean.
    if (piece_bytes == std::size_t{1} << 16) {
      EXPECT_EQ(clean, 5u);
    } else if (piece_bytes == 4096) {
      EXPECT_GT(clean, 150u);  // not the heads, nor the lines after a bad one
    }
  }
}

}  // namespace
}  // namespace zk::batch
