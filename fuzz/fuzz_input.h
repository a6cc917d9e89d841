// Reading a fuzz input as fixed-size pieces: each piece takes the next bytes
// of the input, and whatever the input is too short for keeps the piece's
// base image, so a short input is a few changes to a sound claim.
#ifndef ZK_FUZZ_FUZZ_INPUT_H_
#define ZK_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zk::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Overwrites the first bytes of `piece` (n bytes, already holding its base
  // image) with as many input bytes as remain, up to n.
  void Take(void* piece, std::size_t n) {
    std::size_t k = n < size_ - pos_ ? n : size_ - pos_;
    if (k > 0) std::memcpy(piece, data_ + pos_, k);
    pos_ += k;
  }
  template <typename Record>
  void TakeRecord(Record& record) {
    Take(&record, sizeof record);
  }
  // One byte, or `otherwise` when the input is used up.
  std::uint8_t Byte(std::uint8_t otherwise) {
    if (pos_ >= size_) return otherwise;
    return data_[pos_++];
  }
  std::size_t remaining() const { return size_ - pos_; }
  const std::uint8_t* rest() const { return data_ + pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace zk::fuzz

#endif  // ZK_FUZZ_FUZZ_INPUT_H_
