#include "batch/output_sink.h"

#include <algorithm>

#include "batch/write_all.h"

namespace zk::batch {

bool OutputSink::Write(std::string_view bytes) {
  if (error_ != 0) return false;
  std::size_t written = 0;
  error_ = WriteAll(fd_, bytes.data(), bytes.size(), &written);
  bytes_ += written;
  return error_ == 0;
}

bool OutputSink::WriteLines(std::string_view bytes, const std::uint32_t* ends, std::uint64_t first_line,
                            std::uint64_t lines) {
  if (error_ != 0) return false;
  std::size_t written = 0;
  error_ = WriteAll(fd_, bytes.data(), bytes.size(), &written);
  bytes_ += written;
  if (error_ == 0) {
    if (lines > 0) last_line_ = first_line + lines - 1;
    return true;
  }
  // The lines whose output ends within what the system took.
  const std::uint32_t* whole = std::upper_bound(ends, ends + lines, static_cast<std::uint32_t>(written));
  if (whole != ends) last_line_ = first_line + static_cast<std::uint64_t>(whole - ends) - 1;
  return false;
}

}  // namespace zk::batch
