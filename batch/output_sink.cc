/*
 * Writes to a descriptor and counts the bytes taken; the first failure stays in error_, and later
 * writes then return false without trying.
 */
#include "batch/output_sink.h"

#include <fcntl.h>

#include <algorithm>

#include "base/write_all.h"

namespace zk::batch {

namespace {

constexpr std::uint64_t kWriteBehindBytes = std::uint64_t{8} << 20;

}  // namespace

void OutputSink::Advance(std::size_t written) {
  bytes_ += written;
  if (!write_behind_ || bytes_ - started_ < kWriteBehindBytes) return;
  // Only starts the writing; errors show at the final fsync().
  (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(bytes_ - started_),
                          SYNC_FILE_RANGE_WRITE);
  // Moves on even if the call failed, so no range is started twice.
  started_ = bytes_;
}

bool OutputSink::Write(std::string_view bytes) {
  if (error_ != 0) return false;
  std::size_t written = 0;
  error_ = WriteAll(fd_, bytes.data(), bytes.size(), &written);
  // Counted before the result is looked at: a failed write may still have put out some bytes.
  Advance(written);
  return error_ == 0;
}

bool OutputSink::WriteLines(std::string_view bytes, const std::uint32_t* ends, std::uint64_t first_line,
                            std::uint64_t lines) {
  if (error_ != 0) return false;
  std::size_t written = 0;
  error_ = WriteAll(fd_, bytes.data(), bytes.size(), &written);
  Advance(written);
  if (error_ == 0) {
    if (lines > 0) last_line_ = first_line + lines - 1;
    return true;
  }
  // The lines whose output ends within what the system took.
  const std::uint32_t* whole = std::upper_bound(ends, ends + lines, static_cast<std::uint32_t>(written));
  // With ends 10, 20, 30 and 25 bytes written, whole points at 30 and last_line_ becomes
  // first_line + 1; with 5 written it keeps its earlier value.
  if (whole != ends) last_line_ = first_line + static_cast<std::uint64_t>(whole - ends) - 1;
  return false;
}

}  // namespace zk::batch
