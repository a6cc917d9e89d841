// Splits a byte stream into lines and fills chunks with them.
//
// A line ends at LF; one CR just before the LF is part of the line end, so
// files with CR LF line ends read like files with LF. A last line without
// a line end is a line (a CR that ends the stream is its line end); the
// empty stream has no lines, and a stream ending in LF has no empty line
// after it. A read error ends the lines; the part of a line read before it
// is not a line. Lines of any length are read in
// bounded memory: the chunk keeps the first kSlotLen characters of each
// and its full length.
#ifndef ZK_MANAGER_BATCH_LINE_READER_H_
#define ZK_MANAGER_BATCH_LINE_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "manager/batch/block_source.h"
#include "manager/batch/line_chunk.h"

namespace zk::batch {

class LineReader {
 public:
  // Reads the blocks of `source`, which outlives the reader.
  explicit LineReader(BlockSource& source) : source_(source) {}

  // Fills `chunk` with the next lines, up to kChunkLines, and numbers them.
  // Returns early, with the lines it has, when no more input is ready.
  // Returns the number of lines; 0 at the end of the stream, after a read
  // error (error() is then non-zero) or past kMaxLines (too_many_lines()).
  std::size_t Fill(LineChunk& chunk);

  int error() const { return source_.error(); }  // errno of a failed read, else 0
  bool too_many_lines() const { return too_many_; }
  std::uint64_t lines() const { return next_line_ - 1; }

 private:
  bool Refill();  // false at the end or on error

  BlockSource& source_;
  std::string_view block_;  // what is left of the current block
  bool done_ = false;
  bool too_many_ = false;
  std::uint64_t next_line_ = 1;
};

}  // namespace zk::batch

#endif  // ZK_MANAGER_BATCH_LINE_READER_H_
