// An output of a batch run as the pipeline writes it: the output of
// consecutive input lines, group after group in input order, with write()
// at the descriptor's position by whichever worker holds the output's
// turn. One writer at a time per output keeps a file's writes from
// contending for it in the kernel, and a failed write knows exactly which
// lines it left whole.
#ifndef ZK_BATCH_OUTPUT_SINK_H_
#define ZK_BATCH_OUTPUT_SINK_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zk::batch {

class OutputSink {
 public:
  OutputSink() = default;
  explicit OutputSink(int fd) : fd_(fd) {}

  // Writes bytes that belong to no input line (a header, the totals).
  bool Write(std::string_view bytes);

  // Writes the output of input lines first_line .. first_line + lines - 1,
  // whose output ends at ends[0] .. ends[lines - 1] in `bytes` (headings
  // before a line count as its output). After a failure nothing more is
  // written; error() says why and last_line() is the last line whose
  // output was written whole.
  bool WriteLines(std::string_view bytes, const std::uint32_t* ends, std::uint64_t first_line,
                  std::uint64_t lines);

  // For a file that is synced to the disk at the end: has the system start
  // writing the bytes out every few MiB as they come, so that the final
  // fsync() has little left to wait for and the disk works while the
  // lines are priced.
  void WriteBehind() { write_behind_ = true; }

  int fd() const { return fd_; }
  int error() const { return error_; }              // errno of the failed write, else 0
  std::uint64_t bytes() const { return bytes_; }    // bytes written
  std::uint64_t last_line() const { return last_line_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t last_line_ = 0;
  bool write_behind_ = false;
  std::uint64_t started_ = 0;  // bytes whose writing out was started

  void Advance(std::size_t written);
};

}  // namespace zk::batch

#endif  // ZK_BATCH_OUTPUT_SINK_H_
