/*
 * Talks to a loopback server through plain sockets, leaving the bytes of a request entirely to the
 * test. RawConnection owns one descriptor, with -1 standing for both a failed connect and a closed
 * connection, and its reads poll against a fixed deadline. IsWholeAnswer decides when ReadAnswer
 * may stop, and RawRequest combines connecting, sending and reading. SlowConnections runs one
 * thread per connection, sharing only an atomic stop flag and a drop counter with its owner.
 */
#include "test_support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace zk::testing {

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  int error = errno;
  // Interrupted, the connection goes on being made: calling connect()
  // again would only say so (EALREADY). Wait until it is made or refused.
  while (error == EINTR) {
    // Writability signals that the attempt has ended, not that it succeeded; SO_ERROR then tells
    // which. If poll itself is interrupted, error is EINTR again and the loop waits once more.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, -1) < 0) {
      error = errno;
      continue;
    }
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return fd;
  }
  ::close(fd);
  // close() may overwrite errno, so the connect error is put back for the caller.
  errno = error;
  return -1;
}

RawConnection::RawConnection(int port) : fd_(ConnectLoopback(port)) {}

RawConnection::~RawConnection() { Close(); }

// Resetting fd_ makes a second call harmless, including the destructor's after an explicit Close;
// otherwise a reused descriptor number could be closed.
void RawConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (fd_ < 0) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would by default
    // end the test program. send() may take only part, so the loop continues with the rest.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RawConnection::ReadAnswer(std::chrono::milliseconds timeout) {
  std::string answer;
  // The deadline covers the whole answer, so a server trickling bytes cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (fd_ >= 0 && !IsWholeAnswer(answer)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Must not reach poll() when negative, since that would mean waiting without limit. Less than
    // a millisecond left rounds to 0 and ends the read.
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

bool RawConnection::ClosedByServer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream and a receive error such as a reset both count as closed. Bytes that arrive
    // earlier are discarded.
    if (n <= 0) return true;
  }
  return true;
}

SlowConnections::SlowConnections(int port, const std::string& host, int count) {
  for (int i = 0; i < count; ++i) {
    // port and host are captured by value because the threads outlive the constructor's arguments.
    threads_.emplace_back([this, port, host] {
      // The header block is never finished with a blank line, so the server keeps waiting for
      // more.
      const std::string request = "GET /api/state HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: " + std::string(2000, 'a');
      while (!stop_.load()) {
        RawConnection c(port);
        for (std::size_t at = 0; c.connected() && at < request.size() && !stop_.load(); ++at) {
          if (!c.Send(std::string_view(request).substr(at, 1))) break;
          // Five naps of 40 ms make up the 200 ms between bytes while letting a stop be noticed
          // within about one nap.
          for (int wait = 0; wait < 5 && !stop_.load(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        if (!stop_.load()) dropped_.fetch_add(1);
      }
    });
  }
}

SlowConnections::~SlowConnections() {
  // Has to come before the joins: the threads loop until they see it.
  stop_ = true;
  for (auto& t : threads_) t.join();
}

std::string RawRequest(int port, std::string_view request, std::chrono::milliseconds timeout) {
  RawConnection c(port);
  if (!c.connected()) return {};
  // A failed send is ignored, as the server may have answered and closed before taking the whole
  // request.
  c.Send(request);
  return c.ReadAnswer(timeout);
}

int StatusOf(const std::string& answer) {
  // "HTTP/1.1 " takes 9 characters and the code 3, so 12 is the shortest usable answer.
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

std::string BodyOf(const std::string& answer) {
  const std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

bool IsWholeAnswer(const std::string& answer) {
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::size_t length = 0;
  for (std::size_t at = 0; at < head_end;) {
    std::size_t eol = answer.find("\r\n", at);
    if (eol == std::string::npos || eol > head_end) eol = head_end;
    std::string line = answer.substr(at, eol - at);
    for (char& ch : line) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // 15 is the length of "content-length:", and strtoul skips the space after it. The line was
    // lowercased because header names ignore case. Without this header the length stays 0 and the
    // head alone is a whole answer.
    if (line.rfind("content-length:", 0) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
    at = eol + 2;
  }
  // With the blank line at 40 and a length of 10, 40 + 4 + 10 = 54 bytes are needed; surplus bytes
  // do not matter.
  return answer.size() >= head_end + 4 + length;
}

}  // namespace zk::testing
