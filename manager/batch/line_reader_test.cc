/*
 * Checks how LineReader splits bytes into lines, numbers them and counts them, over both kinds of
 * block source. BytesFd puts the input into an in-memory file, and ReadAll drains it chunk by
 * chunk into a plain list of lines, checking numbering and totals on the way. Small fixed cases
 * pin down each line-end rule. Larger inputs then cross block, chunk and ring bounds, and are
 * compared with known lines or with the simple splitter ReferenceLines.
 */
#include "manager/batch/line_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zk::batch {
namespace {

// A file descriptor reading the given bytes.
int BytesFd(const std::string& bytes) {
  // A memfd counts as a regular file, so OpenBlockSource takes the threaded path for it. It is
  // rewound because both sources start at the descriptor's position; the caller closes it.
  const int fd = memfd_create("lines", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
  return fd;
}

// Holds the full length beside the kept text, so a line cut at kSlotLen still shows how long it
// was.
struct Line {
  std::uint64_t length;
  std::string stored;  // the characters kept
  bool operator==(const Line&) const = default;
};

// Reads every line of fd, through the parallel file reads when `parallel`
// (and fd is a file), else with read().
std::vector<Line> ReadAll(int fd, bool parallel, std::uint64_t* input_bytes = nullptr) {
  const std::unique_ptr<BlockSource> source = parallel ? OpenBlockSource(fd, 3) : OpenStreamSource(fd);
  LineReader reader(*source);
  auto chunk = std::make_unique<LineChunk>();
  std::vector<Line> lines;
  std::uint64_t expected_first = 1;
  std::uint64_t bytes = 0;
  // The chunk is reused, so its lines are copied out before the next Fill. How many chunks there
  // are does not matter here, only that their numbers follow on.
  while (reader.Fill(*chunk) > 0) {
    EXPECT_EQ(chunk->first_line, expected_first);
    for (std::size_t i = 0; i < chunk->count; ++i)
      lines.push_back({chunk->length[i], std::string(chunk->text[i], chunk->stored(i))});
    expected_first += chunk->count;
    bytes += chunk->input_bytes;
  }
  // Only streams that end without a read error can go through this helper.
  EXPECT_EQ(reader.error(), 0);
  EXPECT_EQ(reader.lines(), lines.size());
  if (input_bytes) *input_bytes = bytes;
  return lines;
}

struct ReaderCase {
  // Becomes the end of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::string input;
  std::vector<Line> lines;
};

class LineReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(LineReaderTest, SplitsLines) {
  const ReaderCase& c = GetParam();
  for (bool parallel : {false, true}) {
    // A new descriptor for each way of reading, since the first pass leaves its own at the end.
    const int fd = BytesFd(c.input);
    std::uint64_t bytes = 0;
    EXPECT_EQ(ReadAll(fd, parallel, &bytes), c.lines) << (parallel ? "parallel" : "stream");
    // Line ends count as input bytes, dropped CRs included, so the sum is the whole input.
    EXPECT_EQ(bytes, c.input.size());
    close(fd);
  }
}

// The reader's one-copy path needs more than kSlotLen bytes left in the block, so only the
// 300-character line takes it; the other cases go through the piecewise path. The NUL case gives
// its length explicitly, because a plain literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Streams, LineReaderTest,
    ::testing::Values(
        ReaderCase{"EmptyStreamHasNoLines", "", {}},
        ReaderCase{"LineFeedEndsALine", "ab\ncd\n", {{2, "ab"}, {2, "cd"}}},
        ReaderCase{"LastLineWithoutLineEnd", "ab\ncd", {{2, "ab"}, {2, "cd"}}},
        ReaderCase{"CrLfIsALineEnd", "ab\r\ncd\r\n", {{2, "ab"}, {2, "cd"}}},
        ReaderCase{"MixedLineEnds", "ab\r\ncd\nef", {{2, "ab"}, {2, "cd"}, {2, "ef"}}},
        ReaderCase{"CrEndingTheStreamIsALineEnd", "ab\ncd\r", {{2, "ab"}, {2, "cd"}}},
        ReaderCase{"OnlyOneCrIsDropped", "ab\r\r\n", {{3, "ab\r"}}},
        ReaderCase{"CrInsideStays", "a\rb\n", {{3, "a\rb"}}},
        ReaderCase{"EmptyLinesAreLines", "\n\nab\n\n", {{0, ""}, {0, ""}, {2, "ab"}, {0, ""}}},
        ReaderCase{"CrAloneIsAnEmptyLine", "\r\n", {{0, ""}}},
        ReaderCase{"NulIsAnOrdinaryByte", std::string("a\0b\n", 4), {{3, std::string("a\0b", 3)}}},
        ReaderCase{"LongLineKeepsItsFirstCharacters", std::string(300, 'x') + "\nab\n",
                   {{300, std::string(kSlotLen, 'x')}, {2, "ab"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LineReaderLimits, LinesLongerThanAReadKeepTheirLength) {
  // Lines spanning several read blocks, and a last one without a line end.
  const std::size_t big = 3 * kBlockBytes + 17;
  // The long lines have 3 * 131072 + 17 = 393233 characters. The first block therefore holds no
  // LF, and the first line has to be joined from four blocks, with its CR LF in the fourth.
  std::string input = std::string(big, 'y') + "\r\n" + "z\n" + std::string(big, 'w');
  for (bool parallel : {false, true}) {
    const int fd = BytesFd(input);
    const std::vector<Line> lines = ReadAll(fd, parallel);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (Line{big, std::string(kSlotLen, 'y')}));
    EXPECT_EQ(lines[1], (Line{1, "z"}));
    EXPECT_EQ(lines[2], (Line{big, std::string(kSlotLen, 'w')}));
    close(fd);
  }
}

TEST(LineReaderLimits, ChunksHoldAtMostTheirLinesAndNumberOnward) {
  const std::size_t n = 2 * kChunkLines + 5;
  std::string input;
  for (std::size_t i = 0; i < n; ++i) input += std::to_string(i) + "\n";
  const int fd = BytesFd(input);
  const std::unique_ptr<BlockSource> source = OpenBlockSource(fd, 2);
  LineReader reader(*source);
  auto chunk = std::make_unique<LineChunk>();
  std::vector<std::size_t> counts;
  while (reader.Fill(*chunk) > 0) {
    counts.push_back(chunk->count);
    EXPECT_EQ(std::string(chunk->text[0], chunk->stored(0)), std::to_string(chunk->first_line - 1));
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{kChunkLines, kChunkLines, 5}));
  close(fd);
}

TEST(LineReaderLimits, LinesArrivingInPiecesFromAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string input = "first line\r\nsecond\nthird";
  // One byte per write lets the CR and its LF arrive in separate reads. Closing the write end is
  // what ends the stream; without it the reader would wait for ever.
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

TEST(LineReaderLimits, ReadErrorEndsTheLines) {
  // A descriptor open for writing only cannot be read.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A pipe is not a regular file, so this opens the stream source, and its first read() fails.
  const std::unique_ptr<BlockSource> source = OpenBlockSource(fds[1], 2);
  LineReader reader(*source);
  auto chunk = std::make_unique<LineChunk>();
  EXPECT_EQ(reader.Fill(*chunk), 0u);
  EXPECT_NE(reader.error(), 0);
  close(fds[0]);
  close(fds[1]);
}

// The lines as the rules above define them, the simple way.
std::vector<Line> ReferenceLines(const std::string& input) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t lf = input.find('\n', at);
    const bool ended = lf != std::string::npos;
    // Without an LF the text runs to the end of the input, and lf + 1 then lies past it, which
    // ends the loop.
    if (!ended) lf = input.size();
    std::string text = input.substr(at, lf - at);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    lines.push_back({text.size(), text.substr(0, kSlotLen)});
    at = lf + 1;
  }
  return lines;
}

TEST(LineReaderLimits, AnyMixOfLineLengthsAndEndsReadsAsTheRulesSay) {
  // Lines of every length around a claim record's, long ones, empty ones,
  // CR LF and lone CRs, across block boundaries: both ways of reading.
  std::uint64_t state = 99;
  // A fixed start value gives the same input on every run, so a failure can be repeated. The upper
  // bits are taken because the low bits of such a generator repeat after short periods.
  auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<unsigned>(state >> 33);
  };
  std::string input;
  for (int i = 0; i < 40000; ++i) {
    const unsigned kind = next() % 10;
    // Out of ten lines, on average six have 120 to 127 characters, two have 0 to 299, one is empty
    // and one has 1000 to 5999.
    const std::size_t n = kind < 6 ? 120 + next() % 8 : kind < 8 ? next() % 300 : kind < 9 ? 0 : 1000 + next() % 5000;
    std::string line(n, 'a');
    // Characters run from '!' to 'z', so no CR or LF gets in by chance and the line count stays as
    // built.
    for (char& c : line) c = static_cast<char>('!' + next() % 90);
    // A CR that falls on the last place joins a following LF as its line end, but stays in the
    // line before CR LF.
    if (n > 3 && next() % 20 == 0) line[next() % n] = '\r';
    input += line + (next() % 3 == 0 ? "\r\n" : "\n");
  }
  input += "last line without an end";
  const std::vector<Line> expected = ReferenceLines(input);
  for (bool parallel : {false, true}) {
    const int fd = BytesFd(input);
    const std::vector<Line> lines = ReadAll(fd, parallel);
    close(fd);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], expected[i]) << "line " << i + 1;
  }
}

TEST(LineReaderLimits, FileIsReadFromTheDescriptorsPositionAndLeftAtItsEnd) {
  // As a shell hands over a file of which a first command read a line.
  std::string input = "header line\n";
  for (int i = 0; i < 300000; ++i) input += "line " + std::to_string(i) + "\n";  // several blocks
  const int fd = BytesFd(input);
  ASSERT_EQ(lseek(fd, 12, SEEK_SET), 12);
  std::vector<Line> lines = ReadAll(fd, true);
  ASSERT_EQ(lines.size(), 300000u);
  EXPECT_EQ(lines.front().stored, "line 0");
  EXPECT_EQ(lines.back().stored, "line 299999");
  // ReadAll has destroyed the source by now, and it is the destructor that moves the descriptor.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(input.size()));
  close(fd);
}

TEST(LineReaderLimits, ParallelReadsGiveTheBytesInFileOrder) {
  // Every line names its own number; blocks read out of order would show.
  std::string input;
  const int n = 500000;
  // The dots alone come to about nine million characters, over sixty blocks, so the ring of 16 is
  // reused several times. Their changing number shifts where lines fall against the block bounds.
  for (int i = 0; i < n; ++i) input += std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), '.') + "\n";
  const int fd = BytesFd(input);
  const std::vector<Line> lines = ReadAll(fd, true);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(lines[static_cast<std::size_t>(i)].stored,
              std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), '.'));
  close(fd);
}

}  // namespace
}  // namespace zk::batch
