#include "batch/input_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/check.h"

namespace zk::batch {

namespace {

std::size_t Clamp(std::size_t piece_bytes) {
  return piece_bytes < 1 ? 1 : piece_bytes > kMaxPieceBytes ? kMaxPieceBytes : piece_bytes;
}

class StreamSource : public InputSource {
 public:
  StreamSource(int fd, std::size_t piece_bytes)
      : InputSource(piece_bytes),
        fd_(fd),
        cancel_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        // A descriptor open for writing only never polls readable: its
        // read fails at once, and is left to do so.
        pollable_((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY) {}
  ~StreamSource() override {
    if (cancel_fd_ >= 0) ::close(cancel_fd_);
  }

  bool positional() const override { return false; }

  Piece Read(std::uint64_t, char* buf) override {
    Piece piece;
    if (done_) {
      piece.error = error_;
      piece.last = true;
      return piece;
    }
    // Waits for the first bytes, then takes what else is there already.
    while (piece.bytes < piece_bytes()) {
      if (!Wait(piece.bytes == 0)) break;
      const ssize_t n = ::read(fd_, buf + piece.bytes, piece_bytes() - piece.bytes);
      if (n > 0) {
        piece.bytes += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      done_ = true;
      if (n < 0) error_ = errno;
      break;
    }
    // The end is known when a read says so. The bytes read before it are
    // a piece like any other; the next piece is empty and last, with the
    // error if there was one (the line it cuts short is then dropped).
    if (done_ && piece.bytes == 0) {
      piece.error = error_;
      piece.last = true;
    }
    return piece;
  }

  void Cancel() override {
    if (cancel_fd_ >= 0) (void)::eventfd_write(cancel_fd_, 1);
  }

 private:
  // Whether to read now: bytes (or the end, or an error, left to the
  // read) are there -- waiting for them when `block` -- and the reading
  // was not cancelled (which ends the input).
  bool Wait(bool block) {
    if (!pollable_) return true;
    pollfd p[2] = {{fd_, POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
    int n;
    do {
      n = ::poll(p, cancel_fd_ >= 0 ? 2 : 1, block ? -1 : 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0 && (p[1].revents & POLLIN)) {
      done_ = true;
      return false;
    }
    return n != 0;  // an error is left to the read that follows
  }

  int fd_;
  int cancel_fd_;  // readable once the reading is cancelled
  bool pollable_;
  bool done_ = false;
  int error_ = 0;
};

// The bytes of piece `seq` of an input of `size` bytes; 0 past its end.
std::size_t PieceLength(std::uint64_t seq, std::size_t piece_bytes, std::uint64_t size) {
  const std::uint64_t from = seq * piece_bytes;
  if (seq >= size / piece_bytes + 1 || from >= size) return 0;
  const std::uint64_t left = size - from;
  return left < piece_bytes ? static_cast<std::size_t>(left) : piece_bytes;
}

class FileSource : public InputSource {
 public:
  // Reads bytes [start, start + size) of the file.
  FileSource(int fd, std::uint64_t start, std::uint64_t size, std::size_t piece_bytes)
      : InputSource(piece_bytes), fd_(fd), start_(start), size_(size) {}

  bool positional() const override { return true; }

  Piece Read(std::uint64_t seq, char* buf) override {
    Piece piece;
    const std::uint64_t from = seq * piece_bytes();
    const std::size_t want = PieceLength(seq, piece_bytes(), size_);
    if (want == 0) {
      piece.last = true;
      return piece;
    }
    while (piece.bytes < want) {
      const ssize_t n = ::pread(fd_, buf + piece.bytes, want - piece.bytes,
                                static_cast<off_t>(start_ + from + piece.bytes));
      if (n > 0) {
        piece.bytes += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // The end of the file before its size at the start: it was cut
        // short while it was read, and what is left is not the input.
        piece.error = n < 0 ? errno : kReadCutShort;
        piece.bytes = 0;
        break;
      }
    }
    piece.last = piece.error != 0 || from + want == size_;
    return piece;
  }

  void Finish(std::uint64_t bytes) override { (void)::lseek(fd_, static_cast<off_t>(start_ + bytes), SEEK_SET); }

 private:
  int fd_;
  std::uint64_t start_;
  std::uint64_t size_;
};

}  // namespace

MemorySource::MemorySource(const char* bytes, std::size_t size, std::size_t piece_bytes, bool lend)
    : InputSource(piece_bytes), bytes_(bytes), size_(size), lend_(lend) {
  ZK_CHECK(piece_bytes >= 1 && piece_bytes <= kMaxPieceBytes);
}

Piece MemorySource::Read(std::uint64_t seq, char* buf) {
  Piece piece;
  const std::uint64_t from = seq * piece_bytes();
  piece.bytes = PieceLength(seq, piece_bytes(), size_);
  if (lend_ && piece.bytes > 0 && size_ - from - piece.bytes >= kPiecePadding) {
    piece.lent = bytes_ + from;
  } else if (piece.bytes > 0) {
    std::memcpy(buf, bytes_ + from, piece.bytes);
  }
  piece.last = from + piece.bytes >= size_;
  return piece;
}

std::string ReadErrorText(int error) {
  return error == kReadCutShort ? "the file is shorter than when the run began" : std::strerror(error);
}

std::unique_ptr<InputSource> OpenStreamSource(int fd, std::size_t piece_bytes) {
  return std::make_unique<StreamSource>(fd, Clamp(piece_bytes));
}

std::unique_ptr<InputSource> OpenInputSource(int fd, std::size_t piece_bytes) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // From the descriptor's position on (a shell may hand over a file
    // already partly read), to the end.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at < st.st_size)
      return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(at),
                                          static_cast<std::uint64_t>(st.st_size - at), Clamp(piece_bytes));
  }
  return OpenStreamSource(fd, piece_bytes);
}

}  // namespace zk::batch
