#include "batch/line_splitter.h"

#include <algorithm>

namespace zk::batch {

namespace {

// Appends bytes to the carry, keeping its first `kept` characters.
void Extend(Carry& carry, std::size_t kept, const char* p, std::size_t n) {
  if (n == 0) return;
  const std::size_t room = kept - carry.stored;
  const std::size_t keep = n < room ? n : room;
  std::memcpy(carry.text + carry.stored, p, keep);
  carry.stored += keep;
  carry.length += n;
  carry.last = p[n - 1];
}

}  // namespace

PieceScan ScanPiece(const char* data, std::size_t bytes) {
  PieceScan scan;
  // A plain count the compiler vectorises: far faster than a search per line.
  scan.line_ends = static_cast<std::size_t>(std::count(data, data + bytes, '\n'));
  if (scan.line_ends > 0) {
    scan.first_lf = static_cast<std::size_t>(static_cast<const char*>(std::memchr(data, '\n', bytes)) - data);
    scan.last_lf = static_cast<std::size_t>(static_cast<const char*>(memrchr(data, '\n', bytes)) - data);
  }
  return scan;
}

PieceLines SplitState::TakeLines(const char* data, const Piece& piece, const PieceScan& scan) {
  PieceLines lines;
  lines.first_line = next_line_;
  if (ended_) return lines;
  if (piece.error != 0) {
    // The line begun before the error is not a line.
    error_ = piece.error;
    ended_ = true;
    return lines;
  }
  bytes_ += piece.bytes;
  lines.head = carry_;
  std::uint64_t count = scan.line_ends;
  if (count > 0) {
    carry_ = Carry{};
    Extend(carry_, kept_, data + scan.last_lf + 1, piece.bytes - scan.last_lf - 1);
  } else {
    Extend(carry_, kept_, data, piece.bytes);  // the line goes on through this piece
  }
  if (piece.last) {
    if (carry_.length > 0) count += 1;  // a last line without a line end
    carry_ = Carry{};
    ended_ = true;
  }
  const std::uint64_t room = next_line_ <= max_lines_ ? max_lines_ - next_line_ + 1 : 0;
  if (count > room) {
    count = room;
    too_many_ = true;
    ended_ = true;
  }
  lines.count = count;
  next_line_ += count;
  return lines;
}

}  // namespace zk::batch
