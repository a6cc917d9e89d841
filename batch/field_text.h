// Turning record fields and counts into text for people and programs.
#ifndef ZK_BATCH_FIELD_TEXT_H_
#define ZK_BATCH_FIELD_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "batch/tally.h"

namespace zk::batch {

// Longest text of CountText / CentsText.
inline constexpr std::size_t kMaxCountText = 20;
inline constexpr std::size_t kMaxCentsText = 41;

// Writes n in decimal at out; returns the number of characters.
std::size_t CountText(std::uint64_t n, char* out);
// Writes cents as units, a point and two decimals ("1234.05").
std::size_t CentsText(Cents cents, char* out);

// Writes text right-aligned in a field of `width` at dst, cut to the
// field's width from the left when longer (the low-order digits stay).
void PutRight(char* dst, std::size_t width, const char* text, std::size_t n);

}  // namespace zk::batch

#endif  // ZK_BATCH_FIELD_TEXT_H_
