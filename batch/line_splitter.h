// Splits the input, piece by piece, into lines.
//
// The lines: a line ends at LF; one CR just before the LF is part of the
// line end, so files with CR LF line ends read like files with LF. A last
// line without a line end is a line (a CR that ends the input is its line
// end); the empty input has no lines, and an input ending in LF has no
// empty line after it. A read error ends the lines; the part of a line
// read before it is not a line. Lines of any length are split in bounded
// memory: a line is seen through its first kSlotLen characters and its
// full length.
//
// The input comes in pieces (input_source.h) that split lines anywhere. A
// piece is split in three steps, so that the work on its bytes runs on any
// thread and only a few bytes' worth is done in input order:
//
//   1. ScanPiece, on the piece alone: count its LFs, find the first and
//      the last, and, in the same pass, how far the piece holds only bytes
//      a claim record may hold and line ends -- so that the lines within
//      that stretch need no check of their bytes (line_check.h). Any
//      thread, any order.
//   2. TakeLines, in input order, one piece after the other: the piece's
//      LFs end its lines, the first of which began in the pieces before it
//      (the Carry: the start of an unfinished line -- its first kSlotLen
//      characters, kMaxCsvLine for CSV -- and its length so far). It gives
//      the piece its line numbers and leaves the carry of its own last
//      unfinished line for the next piece. The same work whatever the
//      piece's size: a few dozen instructions, the carry handed to the
//      piece (a copy of the whole Carry, a little over kMaxCsvLine bytes),
//      and the kept characters of the piece's last line copied into the
//      next carry.
//   3. ForEachLine, on the piece alone again: the lines one by one.
#ifndef ZK_BATCH_LINE_SPLITTER_H_
#define ZK_BATCH_LINE_SPLITTER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zkpps.h"

namespace zk::batch {

// A line is kept up to kSlotLen characters: all of a claim record, and
// enough of a longer line to show where it went wrong.
inline constexpr std::size_t kSlotLen = 128;
static_assert(kSlotLen >= ZK_BILL_RECORD_SIZE);

// A CSV line is kept whole up to kMaxCsvLine characters: far more than the
// longest line of claim cells (csv_claims.h).
inline constexpr std::size_t kMaxCsvLine = 4096;
static_assert(kMaxCsvLine >= kSlotLen);

// The highest line number a run reads; the report's line column has room
// for eleven digits.
inline constexpr std::uint64_t kMaxLines = 99'999'999'999;
inline constexpr std::size_t kMaxLineDigits = 11;

// Bytes a piece's buffer must hold after its last byte: the scan reads a
// byte past it, and a line's first kSlotLen bytes are read in one piece
// whatever its length.
inline constexpr std::size_t kPiecePadding = kSlotLen;

// A piece of the input as read (input_source.h).
struct Piece {
  std::size_t bytes = 0;  // read into the buffer (or lent)
  bool last = false;      // nothing follows: the end of the input or a read error
  int error = 0;          // errno of a failed read (or kReadCutShort), else 0 (then bytes is 0)
  // Set when the bytes were not read into the buffer but are lent where
  // they lie, with kPiecePadding readable bytes after them: they are then
  // only read, never changed.
  const char* lent = nullptr;
};

// Step 1: what a piece holds, found from its bytes alone.
struct PieceScan {
  std::size_t line_ends = 0;  // LFs
  std::size_t first_lf = 0;   // offset of the first LF (when line_ends > 0)
  std::size_t last_lf = 0;    // offset of the last LF (when line_ends > 0)
  // The bytes before this offset are printable ASCII (0x20 to 0x7E), LFs
  // and CRs just before an LF; the byte there is none of them (bytes: the
  // piece has none before its last LF but such bytes; what follows its
  // last LF is not judged).
  std::size_t clean_until = 0;
  // When set, the LFs stand every lf_stride bytes from the first to the
  // last and nowhere else (lines of one length, as claim files have): the
  // lines then need no search for their ends. Found from the count and
  // the first and last LF, and a look at each place between.
  bool regular_lfs = false;
  std::size_t lf_stride = 0;
};
// REQUIRES: data has one readable byte after the piece (kPiecePadding).
PieceScan ScanPiece(const char* data, std::size_t bytes);

// The ways of scanning, all with the same result: byte by byte, in 16-byte
// vectors, and in 32-byte vectors where the processor has them (checked
// once). ScanPiece takes the fastest available; tests take each.
enum class ScanPath { kBytes, kSse2, kAvx2 };
bool ScanPathAvailable(ScanPath path);
// ScanPiece by that path (byte by byte when it is not available).
PieceScan ScanPieceWith(ScanPath path, const char* data, std::size_t bytes);

// The start of a line that a piece did not finish.
struct Carry {
  char text[kMaxCsvLine];  // its first `stored` characters (at most the kept length)
  std::size_t stored = 0;
  std::uint64_t length = 0;  // characters so far
  char last = 0;             // the last of them (a CR may be the line end's)
};

// The lines of one piece, from step 2.
struct PieceLines {
  std::uint64_t first_line = 0;  // line number (from 1) of the piece's first line
  std::uint64_t count = 0;       // lines that end in the piece, the first one
                                 // begun in `head` before it
  Carry head;                    // the start of the first line, from earlier pieces
  std::size_t clean_until = 0;   // from the scan: the lines that end before it
                                 // in the piece (the head aside) hold only record bytes
  // From the scan: the piece's LFs, the first of them, and, when
  // regular_lfs, where each of the others is.
  std::uint64_t line_ends = 0;
  std::size_t first_lf = 0;
  bool regular_lfs = false;
  std::size_t lf_stride = 0;
};

// Step 2: the state handed from piece to piece, in input order.
class SplitState {
 public:
  // max_lines: the highest line number read (kMaxLines; smaller in tests).
  // first_line: the number of the first line (1; a piece of a larger file
  // cut elsewhere numbers its lines as in the whole; a CSV header read
  // apart is the line before it). kept: the characters of a line kept
  // (kSlotLen; kMaxCsvLine for CSV, whose lines are read whole).
  explicit SplitState(std::uint64_t max_lines = kMaxLines, std::uint64_t first_line = 1,
                      std::size_t kept = kSlotLen)
      : max_lines_(max_lines), first_line_(first_line), next_line_(first_line), kept_(kept) {}

  // Gives the piece `data` (the piece read, scanned by ScanPiece) its lines
  // and passes its unfinished last line on. After the last piece, a read
  // error or too many lines, ended() is true and every later piece has no
  // lines.
  PieceLines TakeLines(const char* data, const Piece& piece, const PieceScan& scan);

  bool ended() const { return ended_; }
  int error() const { return error_; }             // errno of the read that ended the input
  bool too_many_lines() const { return too_many_; }
  std::uint64_t lines() const { return next_line_ - first_line_; }  // lines given out
  std::uint64_t bytes() const { return bytes_; }          // bytes of the pieces taken

 private:
  std::uint64_t max_lines_;
  std::uint64_t first_line_;
  std::uint64_t next_line_;
  std::size_t kept_;
  std::uint64_t bytes_ = 0;
  Carry carry_;
  bool ended_ = false;
  bool too_many_ = false;
  int error_ = 0;
};

// Step 3: calls line(text, length) for each of the piece's lines in order,
// where text holds the line's first min(length, kSlotLen) characters and
// length is the line's length without its line end -- or line(text,
// length, clean) when the callback takes a third argument: clean is true
// when the scan found that every byte of the line is one a claim record
// may hold (false says nothing). The text is in the piece itself, or, for
// a line begun in an earlier piece, in a slot of kSlotLen bytes; the
// callback may change those characters (a claim record may be priced where
// it is). Bytes after them, up to kSlotLen from the start, may be read and
// mean nothing. REQUIRES: data has kPiecePadding readable bytes after the
// piece.
template <class LineFn>
void ForEachLine(char* data, std::size_t bytes, const PieceLines& lines, LineFn&& line) {
  auto call = [&](char* text, std::uint64_t length, bool clean) {
    if constexpr (std::is_invocable_v<LineFn&, char*, std::uint64_t, bool>) {
      line(text, length, clean);
    } else {
      (void)clean;
      line(text, length);
    }
  };
  std::uint64_t line_index = 0;
  std::size_t at = 0;  // where the line at line_index starts
  if (lines.count > 0 && lines.head.length > 0) {
    // The first line began in an earlier piece: joined in the slot.
    const Carry& head = lines.head;
    const std::size_t end = lines.line_ends > 0 ? lines.first_lf : bytes;
    alignas(8) char slot[kSlotLen];
    std::memcpy(slot, head.text, head.stored);
    const std::size_t room = kSlotLen - head.stored;
    std::memcpy(slot + head.stored, data, end < room ? end : room);
    std::uint64_t length = head.length + end;
    if ((end > 0 ? data[end - 1] : head.last) == '\r') length -= 1;
    call(slot, length, false);
    line_index = 1;
    at = end + 1;
  }
  if (lines.regular_lfs) {
    // The lines that end at an LF, one stride apart.
    const std::uint64_t ending = lines.count < lines.line_ends ? lines.count : lines.line_ends;
    std::size_t end = lines.first_lf + static_cast<std::size_t>(line_index) * lines.lf_stride;
    for (; line_index < ending; ++line_index, end += lines.lf_stride) {
      std::uint64_t length = end - at;
      if (end > at && data[end - 1] == '\r') length -= 1;
      call(data + at, length, end < lines.clean_until);
      at = end + 1;
    }
  }
  for (; line_index < lines.count; ++line_index) {
    const void* found = std::memchr(data + at, '\n', bytes - at);
    // Only the last line of the input may lack its LF.
    const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : bytes;
    std::uint64_t length = end - at;
    if (end > at && data[end - 1] == '\r') length -= 1;
    call(data + at, length, found != nullptr && end < lines.clean_until);
    at = end + 1;
  }
}

// Step 3 for CSV (SplitState kept kMaxCsvLine characters): calls
// line(text, stored, length) for each of the piece's lines in order, where
// text holds the line's first `stored` characters -- all of it when length
// <= kMaxCsvLine -- in the piece itself or, for a line begun in an earlier
// piece, in `joined` (kMaxCsvLine bytes).
template <class LineFn>
void ForEachWholeLine(const char* data, std::size_t bytes, const PieceLines& lines, char* joined,
                      LineFn&& line) {
  std::size_t at = 0;
  for (std::uint64_t line_index = 0; line_index < lines.count; ++line_index) {
    const void* lf = std::memchr(data + at, '\n', bytes - at);
    const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : bytes;
    const std::size_t seg = end - at;
    const char* text = data + at;
    std::size_t stored = seg;
    std::uint64_t length = seg;
    char last = seg > 0 ? data[end - 1] : 0;
    if (line_index == 0 && lines.head.length > 0) {
      const Carry& head = lines.head;
      std::memcpy(joined, head.text, head.stored);
      const std::size_t room = kMaxCsvLine - head.stored;
      std::memcpy(joined + head.stored, data + at, seg < room ? seg : room);
      text = joined;
      stored = head.stored + (seg < room ? seg : room);
      length = head.length + seg;
      if (seg == 0) last = head.last;
    }
    if (last == '\r') {
      length -= 1;
      if (stored > length) stored = static_cast<std::size_t>(length);
    }
    line(text, stored, length);
    at = end + 1;
  }
}

}  // namespace zk::batch

#endif  // ZK_BATCH_LINE_SPLITTER_H_
