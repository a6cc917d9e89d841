// Where the line reader's bytes come from, one block at a time, in order.
//
// A pipe, a terminal or a socket is read with read() as bytes arrive. A
// regular file is read by a few helper threads at once, each reading whole
// blocks at their offsets with pread() into a small ring of blocks, so the
// copy out of the page cache -- the slowest part of reading a cached file
// -- runs on several cores while the line reader takes the blocks in file
// order. A regular file is read from the descriptor's position to its end
// as it was when the run started (the descriptor is left at the end of
// what was read); if it shrinks meanwhile, its end is where the reads came
// back short.
// Memory is the ring: kRingBlocks blocks of kBlockBytes.
#ifndef ZK_MANAGER_BATCH_BLOCK_SOURCE_H_
#define ZK_MANAGER_BATCH_BLOCK_SOURCE_H_

#include <cstddef>
#include <memory>
#include <string_view>

namespace zk::batch {

inline constexpr std::size_t kBlockBytes = 1 << 17;
inline constexpr int kRingBlocks = 16;
inline constexpr int kMaxReadHelpers = 4;
static_assert(kMaxReadHelpers < kRingBlocks, "each helper needs a block to read into");

class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // The next block, valid until the next call; empty at the end of the
  // stream or after a read error.
  virtual std::string_view Next() = 0;
  // Whether Next() would return without waiting for a writer.
  virtual bool Ready() = 0;
  // errno of a failed read, else 0.
  virtual int error() const = 0;
};

// A source for `fd` (kept open by the caller): parallel reads with
// `helpers` threads (1 to kMaxReadHelpers) when fd is a regular file,
// read() otherwise.
std::unique_ptr<BlockSource> OpenBlockSource(int fd, int helpers);

// A source that reads with read() whatever fd is.
std::unique_ptr<BlockSource> OpenStreamSource(int fd);

}  // namespace zk::batch

#endif  // ZK_MANAGER_BATCH_BLOCK_SOURCE_H_
