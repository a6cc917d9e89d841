#include "manager/batch/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zk::batch {

LineReader::LineReader(int fd) : fd_(fd), buf_(new char[kReadBlock]) {}

bool LineReader::Refill() {
  if (done_) return false;
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.get(), kReadBlock);
    if (n > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    done_ = true;
    begin_ = end_ = 0;
    return false;
  }
}

bool LineReader::Readable() const {
  pollfd p{fd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n != 0;  // an error is left to the read that follows
}

std::size_t LineReader::Fill(LineChunk& chunk) {
  chunk.first_line = next_line_;
  chunk.count = 0;
  chunk.input_bytes = 0;
  while (chunk.count < kChunkLines) {
    if (begin_ == end_) {
      // Lines that have arrived are not held back waiting for more: a
      // slow writer on a pipe sees each line's output once it is priced.
      if (chunk.count > 0 && !Readable()) break;
      if (!Refill()) break;
    }
    if (next_line_ > kMaxLines) {
      too_many_ = true;
      done_ = true;
      break;
    }
    char* slot = chunk.text[chunk.count];
    std::size_t stored = 0;
    std::uint64_t length = 0;
    char last = 0;
    bool ended = false;
    // A line may span reads; its first kSlotLen characters are kept.
    for (;;) {
      const char* start = buf_.get() + begin_;
      const std::size_t avail = end_ - begin_;
      const void* lf = std::memchr(start, '\n', avail);
      const std::size_t seg = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : avail;
      const std::size_t keep = seg < kSlotLen - stored ? seg : kSlotLen - stored;
      std::memcpy(slot + stored, start, keep);
      stored += keep;
      length += seg;
      if (seg > 0) last = start[seg - 1];
      begin_ += seg;
      chunk.input_bytes += seg;
      if (lf) {
        begin_ += 1;
        chunk.input_bytes += 1;
        ended = true;
        break;
      }
      if (!Refill()) break;  // a last line without a line end
    }
    // A read error cuts the line short: it is not a line of the input.
    if (!ended && (error_ != 0 || length == 0)) break;
    if (last == '\r') length -= 1;
    chunk.length[chunk.count] = length;
    chunk.count += 1;
    next_line_ += 1;
    if (error_ != 0) break;
  }
  return chunk.count;
}

}  // namespace zk::batch
