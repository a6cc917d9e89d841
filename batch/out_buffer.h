// A byte buffer of fixed capacity, allocated once, that output lines are
// formatted into. Appends never allocate; running past the capacity is a
// programming error (the capacity is computed from the longest line a
// chunk can produce), caught by a check in every build. For a while it
// may write into memory of its caller's instead (Window), so that lines
// bound for that memory need no copy.
#ifndef ZK_BATCH_OUT_BUFFER_H_
#define ZK_BATCH_OUT_BUFFER_H_

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/check.h"

namespace zk::batch {

class OutBuffer {
 public:
  OutBuffer() = default;
  explicit OutBuffer(std::size_t capacity)
      : own_(capacity ? new char[capacity] : nullptr), data_(own_.get()), capacity_(capacity) {}

  void Clear() { size_ = 0; }
  // Empties the buffer and has it write to at[0 .. capacity() - 1], which
  // stays the caller's and must outlive the window; Clear keeps it there.
  // REQUIRES: the buffer owns memory (it was made with a capacity).
  void Window(char* at) {
    ZK_CHECK(own_ != nullptr && at != nullptr);
    data_ = at;
    size_ = 0;
  }
  // Empties the buffer and has it write to its own memory again.
  void CloseWindow() {
    data_ = own_.get();
    size_ = 0;
  }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }

  // Reserves n bytes at the end and returns where they start; the caller
  // writes all n.
  char* Extend(std::size_t n) {
    ZK_CHECK(n <= capacity_ - size_);  // else a capacity was computed too small
    char* p = data_ + size_;
    size_ += n;
    return p;
  }
  // Where the next byte goes: a caller may write there as far as the
  // capacity, then keeps what it wants with Extend.
  char* End() { return data_ + size_; }
  void Append(const char* p, std::size_t n) { std::memcpy(Extend(n), p, n); }
  void Append(std::string_view s) { Append(s.data(), s.size()); }
  void Push(char c) { *Extend(1) = c; }

 private:
  std::unique_ptr<char[]> own_;
  char* data_ = nullptr;  // own_, or a window's memory
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace zk::batch

#endif  // ZK_BATCH_OUT_BUFFER_H_
