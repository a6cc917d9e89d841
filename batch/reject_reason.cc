#include "batch/reject_reason.h"

#include <cstring>
#include <string_view>

#include "batch/field_text.h"
#include "pricing/check.h"

namespace zk::batch {

namespace {

std::size_t Put(char* out, std::size_t at, std::string_view s) {
  std::memcpy(out + at, s.data(), s.size());
  return at + s.size();
}

}  // namespace

std::size_t RejectReasonText(const LineVerdict& verdict, std::uint64_t length, char* out) {
  ZK_CHECK(verdict.fault != LineFault::kNone);
  std::size_t at = 0;
  if (verdict.fault == LineFault::kWrongLength) {
    at = Put(out, at, "wrong length: ");
    at += CountText(length, out + at);
    at = Put(out, at, length == 1 ? " character" : " characters");
    at = Put(out, at, ", a claim record has 123");
    return at;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  at = Put(out, at, "byte 0x");
  out[at++] = kHex[verdict.bad_byte >> 4];
  out[at++] = kHex[verdict.bad_byte & 15];
  at = Put(out, at, " at position ");
  at += CountText(verdict.bad_offset + 1u, out + at);
  at = Put(out, at, " cannot be in a claim record");
  return at;
}

static_assert(sizeof("wrong length: ") - 1 + kMaxCountText + sizeof(" characters") - 1 +
                  sizeof(", a claim record has 123") - 1 <=
              kMaxRejectReason);

}  // namespace zk::batch
