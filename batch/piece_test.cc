// The per-piece work on its own: how the lines of one piece are handed on
// in groups, at the counts where a group fills up.
#include "batch/piece.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support/test_engine.h"

namespace zk::batch {
namespace {

struct Group {
  std::uint64_t first_line, lines, input_bytes, rejected;
  bool last;
  std::string machine;
  std::uint32_t last_end;  // where the group's last machine line ends
};

class Recorder : public GroupReceiver {
 public:
  void TakeGroup(const PieceWork& work, bool last_of_piece) override {
    const ChunkOutput& g = work.group();
    groups.push_back({g.first_line, g.lines, g.input_bytes, g.tally->RejectedCount(), last_of_piece,
                      std::string(g.machine->view()), g.lines > 0 ? work.machine_ends()[g.lines - 1] : 0});
  }
  std::vector<Group> groups;
};

TEST(PieceWork, LinesAreHandedOnInFullGroupsThenTheLastFlagged) {
  static const MachineFormatter kCsv(MachineFormat::kCsv);
  testing::TestEngine engine;
  const std::unique_ptr<ClaimPricer> pricer = engine.NewPricer();
  auto work = std::make_unique<PieceWork>(PieceFormat{nullptr, &kCsv});  // large: on the heap
  for (const std::uint64_t count : {std::uint64_t{0}, std::uint64_t{1}, kChunkLines - 1, kChunkLines,
                                    kChunkLines + 1, 2 * kChunkLines}) {
    SCOPED_TRACE(count);
    // Empty lines (rejected), the second of them a claim.
    std::string piece;
    for (std::uint64_t i = 0; i < count; ++i) piece += (i == 1 ? testing::TestClaim() : "") + "\n";
    std::vector<char> data(piece.begin(), piece.end());
    data.resize(piece.size() + kPiecePadding);
    Piece read;
    read.bytes = piece.size();
    read.last = true;
    SplitState split(kMaxLines, 41);
    const PieceLines lines = split.TakeLines(data.data(), read, ScanPiece(data.data(), read.bytes));
    Recorder recorder;
    work->PriceLines(data.data(), read.bytes, lines, *pricer, recorder);

    const std::uint64_t want_groups = count == 0 ? 1 : (count + kChunkLines - 1) / kChunkLines;
    ASSERT_EQ(recorder.groups.size(), want_groups);
    std::uint64_t next_line = 41, rejected = 0;
    for (std::size_t i = 0; i < recorder.groups.size(); ++i) {
      const Group& g = recorder.groups[i];
      EXPECT_EQ(g.first_line, next_line);
      EXPECT_EQ(g.last, i + 1 == recorder.groups.size());
      EXPECT_EQ(g.lines, g.last ? count - i * kChunkLines : kChunkLines);
      EXPECT_EQ(g.input_bytes, i == 0 ? piece.size() : 0);  // the piece's bytes, counted once
      EXPECT_EQ(g.last_end, g.machine.size());
      if (g.lines > 0) {
        EXPECT_EQ(g.machine.rfind(std::to_string(g.first_line) + ",", 0), 0u);
      }
      next_line += g.lines;
      rejected += g.rejected;
    }
    EXPECT_EQ(rejected, count > 1 ? count - 1 : count);
  }
}

}  // namespace
}  // namespace zk::batch
