// One piece of a batch input priced on the calling thread, for a caller
// that cuts the input itself (a cluster worker): the machine output lines
// and the tally the batch mode gives for those lines, with the same
// pipeline (pipeline.h) over the piece in memory. The piece is whole lines
// cut at a line end; its first line has the number first_line of the
// whole, so its output is that piece's part of the whole run's.
#ifndef ZK_BATCH_PIECE_H_
#define ZK_BATCH_PIECE_H_

#include <cstddef>
#include <cstdint>

#include "batch/machine_output.h"
#include "batch/pricing_engine.h"
#include "batch/tally.h"

namespace zk::batch {

struct PieceOutcome {
  Tally tally;
  std::uint64_t output_bytes = 0;  // what the output takes, also past capacity
  bool fits = true;                // false: it did not fit in the caller's buffer
  bool too_many_lines = false;     // more than kMaxLines lines
};

// Prices the claim-record lines in lines[0 .. bytes - 1] with `pricer`
// (one claim after the other) and writes the lines of `format` to
// out[0 .. capacity - 1] (as much as fits). REQUIRES: first_line >= 1.
PieceOutcome PricePiece(const char* lines, std::size_t bytes, std::uint64_t first_line, MachineFormat format,
                        ClaimPricer& pricer, char* out, std::size_t capacity);

}  // namespace zk::batch

#endif  // ZK_BATCH_PIECE_H_
