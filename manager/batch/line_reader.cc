#include "manager/batch/line_reader.h"

#include <cstring>

namespace zk::batch {

bool LineReader::Refill() {
  if (done_) return false;
  block_ = source_.Next();
  if (block_.empty()) done_ = true;
  return !done_;
}

std::size_t LineReader::Fill(LineChunk& chunk) {
  chunk.first_line = next_line_;
  chunk.count = 0;
  chunk.input_bytes = 0;
  while (chunk.count < kChunkLines) {
    if (block_.empty()) {
      // Lines that have arrived are not held back waiting for more: a
      // slow writer on a pipe sees each line's output once it is priced.
      if (chunk.count > 0 && !source_.Ready()) break;
      if (!Refill()) break;
    }
    if (next_line_ > kMaxLines) {
      too_many_ = true;
      done_ = true;
      break;
    }
    char* slot = chunk.text[chunk.count];
    // The common case: the whole line, and a slot's worth after it, in
    // this block. One fixed-size copy, one search.
    if (block_.size() > kSlotLen) {
      const char* start = block_.data();
      const void* lf = std::memchr(start, '\n', block_.size());
      if (lf != nullptr) {
        const auto seg = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
        std::memcpy(slot, start, kSlotLen);  // past the line end: harmless, the length says
        std::uint64_t length = seg;
        if (seg > 0 && start[seg - 1] == '\r') length -= 1;
        block_.remove_prefix(seg + 1);
        chunk.input_bytes += seg + 1;
        chunk.length[chunk.count] = length;
        chunk.count += 1;
        next_line_ += 1;
        continue;
      }
    }
    std::size_t stored = 0;
    std::uint64_t length = 0;
    char last = 0;
    bool ended = false;
    // A line may span reads; its first kSlotLen characters are kept.
    for (;;) {
      const char* start = block_.data();
      const std::size_t avail = block_.size();
      const void* lf = std::memchr(start, '\n', avail);
      const std::size_t seg = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : avail;
      const std::size_t keep = seg < kSlotLen - stored ? seg : kSlotLen - stored;
      std::memcpy(slot + stored, start, keep);
      stored += keep;
      length += seg;
      if (seg > 0) last = start[seg - 1];
      block_.remove_prefix(seg);
      chunk.input_bytes += seg;
      if (lf) {
        block_.remove_prefix(1);
        chunk.input_bytes += 1;
        ended = true;
        break;
      }
      if (!Refill()) break;  // a last line without a line end
    }
    // A read error cuts the line short: it is not a line of the input.
    if (!ended && (error() != 0 || length == 0)) break;
    if (last == '\r') length -= 1;
    chunk.length[chunk.count] = length;
    chunk.count += 1;
    next_line_ += 1;
    if (error() != 0) break;
  }
  return chunk.count;
}

}  // namespace zk::batch
