#include "manager/platform/request_guard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/trim.h"

namespace zk::dialog {
namespace {

using Clock = std::chrono::steady_clock;

// The most a connection is read in one turn, so that one fast sender does
// not starve the others.
constexpr int kReadsPerTurn = 16;
constexpr std::size_t kReadBytes = 4096;
constexpr int kAcceptsPerTurn = 64;
// How long accepting waits when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptPause{50};

// |lower| must already be in lower case: only ASCII letters of |a| are folded.
bool EqualsNoCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// A Content-Length of digits only, at most kMaxBodyBytes.
bool DeclaredLengthFits(std::string_view text, std::size_t& length) {
  // Nine digits keep the sum below 10^9, so it cannot overflow. Characters are counted, not value:
  // "0000000005" has ten and does not fit, though it means 5.
  if (text.empty() || text.size() > 9) return false;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  length = n;
  return n <= kMaxBodyBytes;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    default: return "Refused";
  }
}

void CloseSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

// A final verdict: Feed() returns at once when the state is no longer kMore, so the bytes are of
// no more use and are given up here.
RequestReader::State RequestReader::Refuse(int status, std::string why) {
  status_ = status;
  why_ = std::move(why);
  bytes_.clear();
  bytes_.shrink_to_fit();
  return state_ = State::kRefused;
}

RequestReader::State RequestReader::Feed(std::string_view bytes) {
  if (state_ != State::kMore) return state_;
  bytes_.append(bytes);
  // ScanHead() returns kMore both for an unfinished head and for an accepted one; head_size_ tells
  // them apart. So one call can finish the head and, if the body is empty or came along, the
  // request.
  if (head_size_ == 0 && ScanHead() != State::kMore) return state_;
  if (head_size_ != 0 && bytes_.size() >= head_size_ + body_size_) state_ = State::kWhole;
  return state_;
}

RequestReader::State RequestReader::ScanHead() {
  for (;;) {
    const std::size_t end = bytes_.find('\n', scan_);
    const std::size_t line_end = end == std::string::npos ? bytes_.size() : end + 1;
    // The next search starts here, so no byte is searched twice. With "GET / HTTP/1.1\r\n" in
    // pieces of 7, scan_ goes to 7, 14 and 16, and only then does line_start_ move to 16.
    scan_ = line_end;
    const std::size_t line_size = line_end - line_start_;
    const bool request_line = lines_ == 0;
    // An unfinished line is measured too, so a line without end is refused before any line feed
    // comes.
    if (request_line && line_size > kMaxRequestLineBytes) return Refuse(414, "The request line is too long.");
    if (!request_line && line_size > kMaxHeaderLineBytes) return Refuse(431, "A header line is too long.");
    if (line_end > kMaxHeadBytes) return Refuse(431, "The request head is too large.");
    if (end == std::string::npos) return State::kMore;

    const std::string_view line(bytes_.data() + line_start_, line_size);
    line_start_ = line_end;
    // A bare line feed does not end the head; it counts as one more line.
    if (!request_line && line == "\r\n") {
      head_size_ = line_end;
      break;
    }
    if (++lines_ > kMaxHeadLines) return Refuse(431, "The request has too many header lines.");
    if (!request_line) ReadHeaderLine(line);
  }
  // A body is judged on its declared size before it is read: read first, a
  // declared length that never arrives would hold the connection until the
  // deadline. The page never sends a chunked body.
  if (transfer_encoding_) return Refuse(411, "A body needs a Content-Length.");
  if (content_lengths_ > 1) return Refuse(400, "A request declares one length.");
  // Without a Content-Length, body_size_ stays 0 and the request is whole at its blank line.
  if (content_lengths_ == 1 && !DeclaredLengthFits(content_length_, body_size_)) {
    return Refuse(413, "The request is too large.");
  }
  return State::kMore;
}

void RequestReader::ReadHeaderLine(std::string_view line) {
  // Read as the HTTP library reads headers: a line that does not end in
  // CR LF is skipped, the name is what stands before the first colon.
  if (line.size() < 2 || line.substr(line.size() - 2) != "\r\n") return;
  line.remove_suffix(2);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  if (EqualsNoCase(name, "content-length")) {
    ++content_lengths_;
    // Kept as a copy, since |line| points into bytes_, which may move as it grows.
    content_length_ = TrimBlanks(line.substr(colon + 1));
  } else if (EqualsNoCase(name, "transfer-encoding")) {
    transfer_encoding_ = true;
  }
}

std::string RequestReader::TakeRequest() {
  // Cuts off what follows the body. Valid only in kWhole: on a shorter buffer resize() would pad
  // with zero bytes.
  bytes_.resize(head_size_ + body_size_);
  return std::move(bytes_);
}

std::string RefusalAnswer(int status, std::string_view why) {
  const std::string body = std::string(why) + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
}

// An fd of -1 marks a connection already closed or handed to a worker, which the next erase_if in
// Run() removes. No destructor closes fd, so code that discards a live connection must close its
// socket first.
struct RequestGuard::Connection {
  int fd = -1;
  Clock::time_point deadline;
  bool lingering = false;  // answered; what still comes is dropped
  RequestReader reader;
};

RequestGuard::RequestGuard(int listener, Dispatch dispatch)
    : listener_(listener), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), dispatch_(std::move(dispatch)) {
  thread_ = std::thread([this] { Run(); });
}

// Release() uses the mutex and the counters, so workers must have given back their sockets before
// the guard is destroyed.
RequestGuard::~RequestGuard() {
  Stop();
  CloseSocket(wake_);
}

void RequestGuard::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

void RequestGuard::Release(int socket) {
  ::shutdown(socket, SHUT_WR);
  std::lock_guard lock(mu_);
  --dispatched_;
  // Once stopping_ is set, the loop takes no more sockets. Testing it and queueing under one lock
  // means that a queued socket is either taken by Run() or closed by Stop().
  if (stopping_) {
    CloseSocket(socket);
    return;
  }
  released_.push_back(socket);
  Wake();
}

void RequestGuard::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    Wake();
  }
  // Joined without holding mu_, which Run() needs in order to see stopping_. The dispatch callback
  // runs on that thread, so it must not call Stop().
  if (thread_.joinable()) thread_.join();
  CloseSocket(listener_);
  listener_ = -1;
  std::lock_guard lock(mu_);
  for (int fd : released_) CloseSocket(fd);
  released_.clear();
}

void RequestGuard::Run() {
  std::vector<std::unique_ptr<Connection>> open;  // oldest first
  std::vector<pollfd> polls;
  char buffer[kReadBytes];
  Clock::time_point accept_paused_until;

  auto linger = [](Connection& c, Clock::time_point now) {
    c.lingering = true;
    c.deadline = now + kLingerTime;
  };
  auto refuse = [&](Connection& c, int status, std::string_view why, Clock::time_point now) {
    const std::string answer = RefusalAnswer(status, why);
    // Small enough for the socket's buffer; a client that does not read
    // its refusal loses it.
    [[maybe_unused]] const ssize_t n = ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd, SHUT_WR);
    c.reader = RequestReader();
    linger(c, now);
  };
  auto drop = [](Connection& c) {
    CloseSocket(c.fd);
    c.fd = -1;
  };

  for (;;) {
    std::vector<int> released;
    std::size_t dispatched = 0;
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      released.swap(released_);
      dispatched = dispatched_;
    }
    Clock::time_point now = Clock::now();
    for (int fd : released) {
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      linger(*c, now);
      open.push_back(std::move(c));
    }

    // Deadlines: a request not whole in time is refused, a lingering
    // connection closed; a connection that sent nothing is just closed.
    for (auto& c : open) {
      if (now < c->deadline) continue;
      if (c->lingering || c->reader.empty()) {
        drop(*c);
      } else {
        refuse(*c, 408, "The request took too long.", now);
      }
    }
    std::erase_if(open, [](const auto& c) { return c->fd < 0; });

    polls.clear();
    polls.push_back({wake_, POLLIN, 0});
    const bool may_accept =
        now >= accept_paused_until && (open.size() + dispatched < kMaxConnections || !open.empty());
    if (may_accept) polls.push_back({listener_, POLLIN, 0});
    const std::size_t first_connection = polls.size();
    Clock::time_point next = Clock::time_point::max();
    for (const auto& c : open) {
      polls.push_back({c->fd, POLLIN, 0});
      next = std::min(next, c->deadline);
    }
    int timeout = -1;
    if (now < accept_paused_until) next = std::min(next, accept_paused_until);
    if (next != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }
    if (::poll(polls.data(), polls.size(), timeout) < 0 && errno != EINTR) break;
    now = Clock::now();

    if (polls[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
    }

    for (std::size_t i = first_connection; i < polls.size(); ++i) {
      if (polls[i].revents == 0) continue;
      Connection& c = *open[i - first_connection];
      for (int turn = 0; turn < kReadsPerTurn && c.fd >= 0; ++turn) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {  // closed by the client, or reset
          drop(c);
          break;
        }
        if (c.lingering) continue;
        const auto state = c.reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        if (state == RequestReader::State::kRefused) {
          refuse(c, c.reader.status(), c.reader.why(), now);
          break;
        }
        if (state == RequestReader::State::kWhole) {
          const int fd = c.fd;
          std::string request = c.reader.TakeRequest();
          c.fd = -1;
          {
            std::lock_guard lock(mu_);
            ++dispatched_;
          }
          dispatch_(fd, std::move(request));
          break;
        }
      }
    }
    std::erase_if(open, [](const auto& c) { return c->fd < 0; });

    if (may_accept && polls[1].revents != 0) {
      for (int k = 0; k < kAcceptsPerTurn; ++k) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          // Out of descriptors: the waiting connection stays queued; try
          // again a little later rather than at once, over and over.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            accept_paused_until = now + kAcceptPause;
          }
          break;
        }
        {
          std::lock_guard lock(mu_);
          dispatched = dispatched_;
        }
        if (open.size() + dispatched >= kMaxConnections) {
          // Full: the newcomer takes the place of the oldest connection
          // that is lingering, else of the oldest that has sent nothing,
          // else of the oldest still being read. A flood of silent
          // connections so pushes out only its own, never a request that
          // is arriving in pieces.
          auto oldest = std::find_if(open.begin(), open.end(), [](const auto& c) { return c->lingering; });
          if (oldest == open.end())
            oldest = std::find_if(open.begin(), open.end(), [](const auto& c) { return c->reader.empty(); });
          if (oldest == open.end()) oldest = open.begin();
          if (oldest == open.end()) {
            CloseSocket(fd);
            break;
          }
          CloseSocket((*oldest)->fd);
          open.erase(oldest);
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->deadline = now + kRequestDeadline;
        open.push_back(std::move(c));
      }
    }
  }
  for (auto& c : open) drop(*c);
}

}  // namespace zk::dialog
