/*
 * Draws a one-line status that overwrites itself on a terminal. Update drops calls that come too
 * soon after the last drawing, then has the stateless BarText build the words and adds the control
 * codes around them. Finish wipes the line only if one was drawn.
 */
#include "batch/progress.h"

#include <string_view>

#include <fmt/format.h>

#include "base/write_all.h"

namespace zk::batch {

namespace {

constexpr std::size_t kBarWidth = 30;

// A progress bar is not worth an error: a failed write is dropped.
void Show(int fd, std::string_view text) { (void)WriteAll(fd, text.data(), text.size()); }

}  // namespace

// last_draw_ starts at start_, so a run shorter than kRedrawInterval draws nothing.
Progress::Progress(int fd, bool enabled, std::uint64_t total_bytes)
    : fd_(fd),
      enabled_(enabled),
      total_bytes_(total_bytes),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

std::string Progress::BarText(std::uint64_t lines, std::uint64_t bytes, std::uint64_t total_bytes,
                              double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(lines) / seconds : 0;
  if (total_bytes == 0) return fmt::format("{} lines  {:.2f} M lines/s", lines, rate / 1e6);
  // The clamp keeps filled within kBarWidth; otherwise kBarWidth - filled would wrap around. For
  // 50 of 200 bytes, share is 0.25, giving 7 '#' (7.5 cut down) and 25%.
  const double share = bytes >= total_bytes ? 1.0 : static_cast<double>(bytes) / static_cast<double>(total_bytes);
  const auto filled = static_cast<std::size_t>(share * kBarWidth);
  const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
  return fmt::format("[{}] {:3d}%  {} lines  {:.2f} M lines/s", bar, static_cast<int>(share * 100), lines,
                     rate / 1e6);
}

void Progress::Update(std::uint64_t lines, std::uint64_t bytes) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::string text = BarText(lines, bytes, total_bytes_, seconds);
  // '\r' returns to the line's start, and the erase code after the text removes the tail of a
  // longer earlier one.
  text.insert(text.begin(), '\r');
  text.append("\033[K");
  Show(fd_, text);
  drawn_ = true;
}

void Progress::Finish() {
  if (drawn_) Show(fd_, "\r\033[K");
  drawn_ = false;
}

}  // namespace zk::batch
