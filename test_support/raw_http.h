// Requests to a local server as raw bytes, for tests that send what no
// well-behaved client would: any request line, any headers, any body, sent
// in pieces or not at all.
#ifndef ZK_TEST_SUPPORT_RAW_HTTP_H_
#define ZK_TEST_SUPPORT_RAW_HTTP_H_

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zk::testing {

// A new socket connected to 127.0.0.1:<port>, or -1 with errno set. A
// signal that interrupts connect() does not stop the connection being made
// (a fuzzer's timer, for one): it is waited for.
int ConnectLoopback(int port);

// A connection to 127.0.0.1:<port>. Closed on destruction.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends all of `bytes`; false when the server closed or reset.
  bool Send(std::string_view bytes);
  // Reads one whole answer (head and Content-Length body), or until the
  // server closes, or until `timeout`. Returns what arrived.
  std::string ReadAnswer(std::chrono::milliseconds timeout);
  // True when the server has closed the connection (reads end of stream
  // within `timeout`).
  bool ClosedByServer(std::chrono::milliseconds timeout);
  void Close();

 private:
  int fd_ = -1;
};

// An attack of slow connections: `count` connections to 127.0.0.1:<port>,
// each sending a request without the token for `host` a byte every 200 ms,
// and each opened again as soon as the server drops it, until the object
// goes.
class SlowConnections {
 public:
  SlowConnections(int port, const std::string& host, int count);
  ~SlowConnections();
  SlowConnections(const SlowConnections&) = delete;
  SlowConnections& operator=(const SlowConnections&) = delete;

  // How many times the server has dropped one of them.
  int dropped() const { return dropped_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> dropped_{0};
  std::vector<std::thread> threads_;
};

// Sends `request` on a fresh connection and reads its answer.
std::string RawRequest(int port, std::string_view request,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// The status code of an answer ("HTTP/1.1 403 ..." gives 403), 0 if none.
int StatusOf(const std::string& answer);

// The body of an answer (after the blank line), empty if none.
std::string BodyOf(const std::string& answer);

// True when `answer` holds a whole answer: its head and as many body bytes
// as its Content-Length says.
bool IsWholeAnswer(const std::string& answer);

}  // namespace zk::testing

#endif  // ZK_TEST_SUPPORT_RAW_HTTP_H_
