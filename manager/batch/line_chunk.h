// A chunk of consecutive input lines and everything a batch run makes of
// them: the claim records priced in place, their results, the formatted
// report and machine output, and the chunk's tally. Chunks are allocated
// once, when the run starts, and reused; the memory of a run is the
// number of chunks times their size, whatever the length of the file.
#ifndef ZK_MANAGER_BATCH_LINE_CHUNK_H_
#define ZK_MANAGER_BATCH_LINE_CHUNK_H_

#include <cstddef>
#include <cstdint>

#include "manager/batch/out_buffer.h"
#include "manager/batch/tally.h"
#include "pricing/records.h"
#include "zkpps.h"

namespace zk::batch {

// Lines per chunk: large enough that handing a chunk between threads costs
// nothing next to pricing it, small enough that a few chunks per thread
// stay within a few megabytes each.
inline constexpr std::size_t kChunkLines = 4096;

// A line is kept up to kSlotLen characters: all of a claim record, and
// enough of a longer line to show where it went wrong.
inline constexpr std::size_t kSlotLen = 128;
static_assert(kSlotLen >= ZK_BILL_RECORD_SIZE);

// The highest line number a run reads; the report's line column has room
// for eleven digits.
inline constexpr std::uint64_t kMaxLines = 99'999'999'999;
inline constexpr std::size_t kMaxLineDigits = 11;

struct LineChunk {
  std::uint64_t seq = 0;         // place of the chunk in the input, from 0
  std::uint64_t first_line = 0;  // line number (from 1) of line 0 of the chunk
  std::size_t count = 0;         // lines held, up to kChunkLines
  std::uint64_t input_bytes = 0; // bytes of input the lines took, line ends included

  // Line i: its first min(length[i], kSlotLen) characters; when the line
  // is a claim record, the record itself, which the pricer writes into.
  char text[kChunkLines][kSlotLen];
  std::uint64_t length[kChunkLines];  // without the line end
  PpsRecord pps[kChunkLines];

  OutBuffer report;
  OutBuffer machine;
  Tally tally;

  BillRecord& bill(std::size_t i) { return AsBill(text[i]); }
  std::size_t stored(std::size_t i) const {
    return length[i] < kSlotLen ? static_cast<std::size_t>(length[i]) : kSlotLen;
  }
};

}  // namespace zk::batch

#endif  // ZK_MANAGER_BATCH_LINE_CHUNK_H_
