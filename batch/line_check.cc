#include "batch/line_check.h"

namespace zk::batch {

LineVerdict CheckLine(const char* text, std::uint64_t length) {
  LineVerdict verdict;
  if (length != ZK_BILL_RECORD_SIZE) {
    verdict.fault = LineFault::kWrongLength;
    return verdict;
  }
  // One pass without branches (the compiler vectorises it); the first bad
  // byte is looked for only on a bad line.
  unsigned bad = 0;
  for (std::size_t i = 0; i < ZK_BILL_RECORD_SIZE; ++i)
    bad |= static_cast<unsigned>(!IsRecordByte(static_cast<unsigned char>(text[i])));
  if (bad == 0) return verdict;
  for (std::uint32_t i = 0; i < ZK_BILL_RECORD_SIZE; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!IsRecordByte(c)) {
      verdict.fault = LineFault::kBadByte;
      verdict.bad_offset = i;
      verdict.bad_byte = c;
      break;
    }
  }
  return verdict;
}

}  // namespace zk::batch
