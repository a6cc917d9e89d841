// The front of the form server: every connection is read here, in one
// thread that waits on all of them at once, until it holds one whole
// request within the limits below; only then is the request handed to a
// worker that answers it. A connection that sends slowly, without end or
// nothing at all never holds a worker, and is dropped at a deadline.
//
// The HTTP library the form uses reads a request head of any number of
// lines, holding each in memory, with a timeout for each read but none for
// the whole head; it cannot be told otherwise. So it is given only
// requests this guard has read whole.
#ifndef ZK_MANAGER_PLATFORM_REQUEST_GUARD_H_
#define ZK_MANAGER_PLATFORM_REQUEST_GUARD_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zk::dialog {

// What one request may hold. A head over a limit is answered 431 (414 for
// the request line) and the connection closed.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;      // request line, headers, blank line
inline constexpr std::size_t kMaxHeadLines = 100;            // request line and header lines
inline constexpr std::size_t kMaxRequestLineBytes = 8 * 1024;
inline constexpr std::size_t kMaxHeaderLineBytes = 8 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;      // declared larger: 413 before reading

// Connections open at once, answered or waiting included. A new one past
// the limit takes the place of the oldest that is lingering, else of the
// oldest that has sent nothing, else of the oldest still being read.
inline constexpr std::size_t kMaxConnections = 256;

// A whole request must arrive within this time of connecting (408 after).
inline constexpr std::chrono::milliseconds kRequestDeadline{2000};
// After an answer, what the client still sends is read and dropped for at
// most this long before the connection is closed, so that closing it does
// not reset the connection under an answer not yet read.
inline constexpr std::chrono::milliseconds kLingerTime{500};

// Reads one request as its bytes arrive and judges it against the limits.
class RequestReader {
 public:
  enum class State { kMore, kWhole, kRefused };

  // Takes the next bytes of the connection.
  State Feed(std::string_view bytes);
  State state() const { return state_; }
  bool empty() const { return bytes_.empty(); }

  // kWhole: the request, head and body; what came after it is dropped.
  std::string TakeRequest();
  // kRefused: the status and the reason shown.
  int status() const { return status_; }
  const std::string& why() const { return why_; }

 private:
  State Refuse(int status, std::string why);
  State ScanHead();
  void ReadHeaderLine(std::string_view line);

  std::string bytes_;
  State state_ = State::kMore;
  std::size_t line_start_ = 0;
  std::size_t scan_ = 0;  // where the search for the line's end goes on
  std::size_t lines_ = 0;
  std::size_t head_size_ = 0;  // 0 until the blank line
  std::size_t content_lengths_ = 0;
  std::string content_length_;
  bool transfer_encoding_ = false;
  std::size_t body_size_ = 0;
  int status_ = 0;
  std::string why_;
};

// An answer the guard gives itself (a refusal): a whole HTTP/1.1 answer
// that closes the connection, with a short text.
std::string RefusalAnswer(int status, std::string_view why);

class RequestGuard {
 public:
  // Called on the guard's thread with a socket and the whole request read
  // from it; hands them to a worker, which answers and then gives the
  // socket back with Release().
  using Dispatch = std::function<void(int socket, std::string request)>;

  // Takes the listening socket |listener| (non-blocking) and starts reading.
  RequestGuard(int listener, Dispatch dispatch);
  ~RequestGuard();  // Stop()
  RequestGuard(const RequestGuard&) = delete;
  RequestGuard& operator=(const RequestGuard&) = delete;

  // A socket a worker has answered on: its sending side is shut, and it is
  // closed once the client has closed or after kLingerTime.
  void Release(int socket);

  // Closes the listener and every connection the guard holds; sockets still
  // with workers are closed as they come back. Waits for the guard's thread.
  void Stop();

 private:
  struct Connection;
  void Run();
  void Wake();

  int listener_;
  int wake_;  // an eventfd: Release() and Stop() wake the guard's thread
  Dispatch dispatch_;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<int> released_;
  std::size_t dispatched_ = 0;  // sockets with workers (guarded by mu_)
  std::thread thread_;
};

}  // namespace zk::dialog

#endif  // ZK_MANAGER_PLATFORM_REQUEST_GUARD_H_
