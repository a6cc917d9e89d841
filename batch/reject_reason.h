// The words for a rejected line, the same in the report and the machine
// output: "wrong length: 98 characters, a claim record has 123" or
// "byte 0x09 at position 17 cannot be in a claim record" (positions count
// from 1); for a CSV line, the cell and why it does not fit
// ("bill_height: 3 decimals (the field has 2)", "18 cells (the header has
// 19)").
#ifndef ZK_BATCH_REJECT_REASON_H_
#define ZK_BATCH_REJECT_REASON_H_

#include <cstddef>
#include <cstdint>

#include "batch/line_check.h"

namespace zk::batch {

inline constexpr std::size_t kMaxRejectReason = 70;

// Writes the reason at out (kMaxRejectReason bytes) and returns its length.
// REQUIRES: verdict.fault != LineFault::kNone.
std::size_t RejectReasonText(const LineVerdict& verdict, std::uint64_t length, char* out);

}  // namespace zk::batch

#endif  // ZK_BATCH_REJECT_REASON_H_
