// What a line of a claim file must be to be priced as a claim record.
//
// A claim record is exactly ZK_BILL_RECORD_SIZE (123) characters, each a
// printable ASCII character, 0x20 (space) to 0x7E ('~'). Any other line is
// rejected, never priced: one of another length (the empty line included),
// or one holding a byte a record cannot hold -- a control byte (NUL, TAB,
// a CR that is not the line's last byte, ...), DEL, or any byte above 0x7E
// (so no UTF-8 sequences either, which would shift every later field).
//
// Line ends are the splitter's business (line_splitter.h): the text checked
// here is the line without its LF and without one CR just before the LF.
#ifndef ZK_BATCH_LINE_CHECK_H_
#define ZK_BATCH_LINE_CHECK_H_

#include <cstddef>
#include <cstdint>

#include "zkpps.h"

namespace zk::batch {

enum class LineFault : std::uint8_t {
  kNone,         // a claim record
  kWrongLength,  // not 123 characters
  kBadByte,      // 123 characters, one of them not printable ASCII
};

struct LineVerdict {
  LineFault fault = LineFault::kNone;
  std::uint32_t bad_offset = 0;  // kBadByte: 0-based offset of the first bad byte
  unsigned char bad_byte = 0;    // kBadByte: its value
};

inline constexpr bool IsRecordByte(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// Judges one line of `length` characters whose first characters are at
// `text`. REQUIRES: when length == ZK_BILL_RECORD_SIZE, text holds all of
// them.
LineVerdict CheckLine(const char* text, std::uint64_t length);

// The same for a line whose every byte is known to be a record byte.
inline LineVerdict CheckLength(std::uint64_t length) {
  LineVerdict verdict;
  if (length != ZK_BILL_RECORD_SIZE) verdict.fault = LineFault::kWrongLength;
  return verdict;
}

}  // namespace zk::batch

#endif  // ZK_BATCH_LINE_CHECK_H_
