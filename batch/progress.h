// The progress bar of a batch run on standard error, redrawn in place at
// most every kRedrawInterval: share of the input read (when its size is
// known), lines done and lines per second. It is drawn only when standard
// error is a terminal, so logs and pipes never see it.
#ifndef ZK_BATCH_PROGRESS_H_
#define ZK_BATCH_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace zk::batch {

class Progress {
 public:
  static constexpr std::chrono::milliseconds kRedrawInterval{200};

  // `fd`: where to draw, when `enabled`; total_bytes: the input's size, 0
  // when unknown (a pipe).
  Progress(int fd, bool enabled, std::uint64_t total_bytes);

  // After each chunk: lines and bytes done so far.
  void Update(std::uint64_t lines, std::uint64_t bytes);
  // Clears the bar.
  void Finish();

  // The bar's text for the given state, without the redraw control.
  static std::string BarText(std::uint64_t lines, std::uint64_t bytes, std::uint64_t total_bytes,
                             double seconds);

 private:
  int fd_;
  bool enabled_;
  bool drawn_ = false;
  std::uint64_t total_bytes_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace zk::batch

#endif  // ZK_BATCH_PROGRESS_H_
