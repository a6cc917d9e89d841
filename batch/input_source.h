// Where the batch's input bytes come from: pieces of at most piece_bytes()
// bytes, numbered from 0 in input order, read straight into the buffer of
// the worker that will split and price them (line_splitter.h).
//
// A regular file is positional: piece k is the bytes at k * piece_bytes()
// from where the descriptor stood when the run started, so every worker
// reads its own piece with pread() at the same time as the others -- the
// copy out of the page cache runs on every core. The file is read to its
// end as it was when the run started; if it shrinks meanwhile, the read
// that comes to its end before that fails (kReadCutShort): what is left is
// not the whole input. Finish() leaves the descriptor at the end of what
// was read, as read() would.
//
// Anything else (a pipe, a terminal, a socket) is read with read() as
// bytes arrive: one piece is what has arrived, without waiting for more
// once some bytes are there, so a slow writer sees each line answered as
// soon as it is priced. Pieces of a stream must be read one at a time, in
// order.
#ifndef ZK_BATCH_INPUT_SOURCE_H_
#define ZK_BATCH_INPUT_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "batch/line_splitter.h"

namespace zk::batch {

// About 4,200 claim records: large enough that the hand-overs between
// pieces cost nothing next to pricing one, small enough that a buffer per
// worker stays small.
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 19;
inline constexpr std::size_t kMaxPieceBytes = std::size_t{1} << 24;

// The error of a piece of a regular file that ends before the size the
// file had when the run started: it was cut short meanwhile. (Not an errno
// value: those are positive.)
inline constexpr int kReadCutShort = -1;

// What a read error (an errno value, or kReadCutShort) says.
std::string ReadErrorText(int error);

class InputSource {
 public:
  virtual ~InputSource() = default;

  // Whether pieces may be read by several threads at once, in any order.
  virtual bool positional() const = 0;
  std::size_t piece_bytes() const { return piece_bytes_; }

  // Reads piece `seq` into buf (piece_bytes() long). A positional source
  // returns a piece with no bytes and `last` for a seq past the end.
  virtual Piece Read(std::uint64_t seq, char* buf) = 0;

  // After the run, which took `bytes` bytes of the input in order.
  virtual void Finish(std::uint64_t bytes) { (void)bytes; }

  // Ends the reading from any thread: a Read() waiting for a stream's
  // bytes, and every later one, returns a last piece at once.
  virtual void Cancel() {}

 protected:
  explicit InputSource(std::size_t piece_bytes) : piece_bytes_(piece_bytes) {}

 private:
  std::size_t piece_bytes_;
};

// A positional source over the `size` bytes at `bytes` (kept by the
// caller for the run), read by copying; with `lend`, a piece followed by
// kPiecePadding more of the bytes is lent where it lies instead (the run
// must then change no line where it is). piece_bytes from 1 to
// kMaxPieceBytes.
class MemorySource : public InputSource {
 public:
  MemorySource(const char* bytes, std::size_t size, std::size_t piece_bytes = kPieceBytes, bool lend = false);
  bool positional() const override { return true; }
  Piece Read(std::uint64_t seq, char* buf) override;

 private:
  const char* bytes_;
  std::size_t size_;
  bool lend_;
};

// A source for `fd` (kept open by the caller): positional when fd is a
// regular file with bytes left to read, a stream otherwise. piece_bytes
// from 1 to kMaxPieceBytes (small pieces are for tests).
std::unique_ptr<InputSource> OpenInputSource(int fd, std::size_t piece_bytes = kPieceBytes);

// A source that reads with read() whatever fd is.
std::unique_ptr<InputSource> OpenStreamSource(int fd, std::size_t piece_bytes = kPieceBytes);

}  // namespace zk::batch

#endif  // ZK_BATCH_INPUT_SOURCE_H_
