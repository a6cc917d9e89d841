/*
 * Turns a descriptor into a sequence of blocks, either with plain read() calls or, for a regular
 * file with bytes left, with helper threads that read ahead. In the threaded case a helper claims
 * the next block number under the lock, waits until that block's ring slot is free, reads without
 * the lock and marks the slot ready. Next() waits for the slots in file order and gives each one
 * back on the following call, which lets a helper fill it with the block one ring length further
 * on.
 */
#include "manager/batch/block_source.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zk::batch {

namespace {

class StreamSource : public BlockSource {
 public:
  explicit StreamSource(int fd) : fd_(fd), buf_(new char[kBlockBytes]) {}

  std::string_view Next() override {
    // Once the end or an error is seen it sticks: a terminal could otherwise deliver more bytes
    // after its end of input.
    if (done_) return {};
    for (;;) {
      const ssize_t n = ::read(fd_, buf_.get(), kBlockBytes);
      if (n > 0) return {buf_.get(), static_cast<std::size_t>(n)};
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      done_ = true;
      return {};
    }
  }

  bool Ready() override {
    pollfd p{fd_, POLLIN, 0};
    int n;
    do {
      // The zero timeout makes poll() return at once. A closed writer counts as ready too, since
      // read() then reports the end without waiting.
      n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n != 0;  // an error is left to the read that follows
  }

  int error() const override { return error_; }

 private:
  int fd_;
  std::unique_ptr<char[]> buf_;
  bool done_ = false;
  int error_ = 0;
};

class FileSource : public BlockSource {
 public:
  // Reads bytes [start, start + size) of the file.
  FileSource(int fd, std::uint64_t start, std::uint64_t size, int helpers)
      : fd_(fd),
        blocks_((size + kBlockBytes - 1) / kBlockBytes),
        start_(start),
        size_(size),
        data_(new char[kRingBlocks * kBlockBytes]) {
    // Slot i first serves block i. This is set before the helpers start, because they wait on it.
    for (int i = 0; i < kRingBlocks; ++i) slots_[i].due = static_cast<std::uint64_t>(i);
    for (int h = 0; h < helpers; ++h) helpers_.emplace_back([this] { Help(); });
  }

  // Helpers waiting for a slot wake and leave, and one inside pread() finishes its block first.
  // They must be joined before the ring they write into is freed. pread() does not move the
  // descriptor, so its position is set here from the bytes handed out, not those read ahead.
  ~FileSource() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    free_cv_.notify_all();
    for (std::thread& t : helpers_) t.join();
    // Leave the descriptor where the reading ended, as read() would.
    (void)::lseek(fd_, static_cast<off_t>(start_ + consumed_), SEEK_SET);
  }

  std::string_view Next() override {
    std::unique_lock lock(mu_);
    if (current_ != kNone) {  // the caller is done with the block it had
      Slot& done = slots_[current_ % kRingBlocks];
      done.ready = false;
      // The slot passes to the block one ring length on: after block 3, slot 3 is due for block
      // 19. Helpers may be waiting for different slots, so all are woken.
      done.due = current_ + kRingBlocks;
      free_cv_.notify_all();
      current_ = kNone;
    }
    if (ended_ || next_ >= blocks_) return {};
    Slot& slot = slots_[next_ % kRingBlocks];
    ready_cv_.wait(lock, [&] { return slot.ready; });
    if (slot.error != 0) error_ = slot.error;
    // A short block ends the file: it shrank while it was read.
    if (slot.error != 0 || slot.bytes < BlockSize(next_)) ended_ = true;
    // Bytes read before the error in this block are not handed out. A block that is merely short
    // is returned with what it has.
    if (slot.error != 0) return {};
    current_ = next_++;
    consumed_ += slot.bytes;
    return {data_.get() + (current_ % kRingBlocks) * kBlockBytes, slot.bytes};
  }

  bool Ready() override { return true; }
  int error() const override { return error_; }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  struct Slot {
    std::uint64_t due = 0;  // the block this slot is free for
    bool ready = false;     // holds block `due`, read
    std::size_t bytes = 0;
    int error = 0;
  };

  std::size_t BlockSize(std::uint64_t block) const {
    const std::uint64_t start = block * kBlockBytes;
    // Only the last block can be shorter: 300000 bytes make three blocks, the last of 300000 -
    // 262144 = 37856 bytes.
    return static_cast<std::size_t>(size_ - start < kBlockBytes ? size_ - start : kBlockBytes);
  }

  void Help() {
    for (;;) {
      std::uint64_t block;
      {
        std::unique_lock lock(mu_);
        if (stop_ || claimed_ >= blocks_) return;
        block = claimed_++;
        Slot& slot = slots_[block % kRingBlocks];
        free_cv_.wait(lock, [&] { return stop_ || slot.due == block; });
        if (stop_) return;
      }
      // No lock is needed for the read: from due == block until ready is set, the slot belongs to
      // this helper alone.
      char* dst = data_.get() + (block % kRingBlocks) * kBlockBytes;
      const std::size_t want = BlockSize(block);
      std::size_t got = 0;
      int error = 0;
      // pread() may return less than asked, so it is repeated. A return of 0 means the file now
      // ends here and leaves the block short.
      while (got < want) {
        const ssize_t n =
            ::pread(fd_, dst + got, want - got, static_cast<off_t>(start_ + block * kBlockBytes + got));
        if (n > 0) {
          got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          if (n < 0) error = errno;
          break;
        }
      }
      {
        std::lock_guard lock(mu_);
        Slot& slot = slots_[block % kRingBlocks];
        slot.bytes = got;
        slot.error = error;
        slot.ready = true;
      }
      ready_cv_.notify_all();
    }
  }

  int fd_;
  const std::uint64_t blocks_;
  const std::uint64_t start_;
  const std::uint64_t size_;
  std::uint64_t consumed_ = 0;  // bytes returned by Next()
  std::unique_ptr<char[]> data_;
  std::mutex mu_;
  std::condition_variable free_cv_, ready_cv_;
  Slot slots_[kRingBlocks];
  std::uint64_t claimed_ = 0;  // blocks handed to helpers
  std::uint64_t next_ = 0;     // the block Next() returns next
  std::uint64_t current_ = kNone;
  bool ended_ = false;
  bool stop_ = false;
  int error_ = 0;
  std::vector<std::thread> helpers_;
};

}  // namespace

std::unique_ptr<BlockSource> OpenStreamSource(int fd) { return std::make_unique<StreamSource>(fd); }

std::unique_ptr<BlockSource> OpenBlockSource(int fd, int helpers) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // From the descriptor's position on (a shell may hand over a file
    // already partly read), to the end.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    // With nothing left by its stated size, the file goes to read() instead, which also serves
    // files that report size 0 yet have content, as under /proc.
    if (at >= 0 && at < st.st_size) {
      // At least one helper is needed, or Next() would wait for ever.
      const int n = helpers < 1 ? 1 : helpers > kMaxReadHelpers ? kMaxReadHelpers : helpers;
      return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(at),
                                          static_cast<std::uint64_t>(st.st_size - at), n);
    }
  }
  return OpenStreamSource(fd);
}

}  // namespace zk::batch
