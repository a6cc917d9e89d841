// An HTTP/1.1 server over Boost.Beast and Asio, with every limit set by
// its options and enforced by the parser and the timers, never by a second
// reading of the bytes.
//
// Conventions of this header:
//  - Connections are read on a few I/O threads, each waiting on its share
//    of them at once; a connection that is silent, slow or sending without
//    end costs no worker, and is closed at its phase's deadline. Deadlines
//    are kept to within 20 ms.
//  - The handler runs on one of Options::workers threads, once per request,
//    after the request head is read (and the body, unless it streams). It
//    may block (wait for something else of the program); every read and
//    write it makes is bounded by a timeout. With Options::inline_handlers
//    a request whose body is read whole is handled on the I/O thread
//    instead, without a switch of threads: its handler must not block, and
//    its answer is written after it returns.
//  - A request that says "Expect: 100-continue" is told to go on when its
//    body is about to be read.
//  - Errors the server finds itself are answered by it, in plain text with
//    Connection: close, and the handler never sees the request: a head over
//    its limit 431 (414 for the target), a body over its limit 413, a
//    request that cannot be read 400, a body sent chunked where that is not
//    taken 411, a head not whole at its deadline 408. A connection that has
//    sent nothing of a request is closed silently at its deadline.
//  - After its last answer a connection's sending side is shut and what the
//    client still sends is read and dropped for at most Limits::linger, so
//    that the answer is not lost under a reset.
//  - Texts of answers are the caller's; the server adds Content-Length (or
//    chunked framing), Connection: close when it closes, and the
//    Options::default_fields. The refusals' texts are the server's own
//    unless Options::refusal gives them; it is told of each refusal, and
//    of each connection closed unanswered past Limits::connections or at a
//    failed TLS handshake.
#ifndef ZK_HTTP_SERVER_H_
#define ZK_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace zk::http {

// What one request and one connection may take. Every one has a bound.
struct Limits {
  std::size_t header_bytes = 16 * 1024;  // request line, fields and blank line (431)
  std::size_t header_lines = 100;        // request line and field lines (431)
  std::size_t target_bytes = 8 * 1024;   // the request target (414)
  std::size_t field_line_bytes = 8 * 1024;  // one "name: value" line (431)
  std::size_t body_bytes = 1024 * 1024;  // declared or sent (413); a stream's whole body too
  std::size_t connections = 1024;        // open at once (see Options::evict_when_full)
  std::size_t requests_per_connection = 1000;  // then the connection closes
  // Connect (or the first byte of a later request) to its whole head.
  std::chrono::milliseconds header_timeout{5000};
  // The longest wait for the next bytes of a streamed body; a body the
  // server reads whole must come whole within it.
  std::chrono::milliseconds body_idle_timeout{10000};
  // The longest one write of an answer may wait for the client to read.
  std::chrono::milliseconds write_timeout{10000};
  // After an answer, how long a kept-alive connection waits for the next.
  std::chrono::milliseconds keep_alive_timeout{5000};
  // After the last answer, how long the client's bytes are read and dropped.
  std::chrono::milliseconds linger{500};
};

// Why the server refused a request (or a connection) itself.
enum class RefusalReason : std::uint8_t {
  kHeadTooLarge,      // 431: the head past Limits::header_bytes
  kTooManyLines,      // 431: past Limits::header_lines
  kFieldLineTooLong,  // 431: a field line past Limits::field_line_bytes
  kTargetTooLong,     // 414
  kBodyTooLarge,      // 413: declared or sent past Limits::body_bytes
  kBadLength,         // Options::bad_length_status: a Content-Length that cannot be read
  kLengthRequired,    // 411: a Transfer-Encoding where chunked bodies are off
  kBadRequest,        // 400: not HTTP
  kHeadTimeout,       // 408: a head not whole at its deadline
  kBodyTimeout,       // 408: a body read whole, not whole at its deadline
  kConnections,       // none: past Limits::connections, closed at once
  kTlsHandshake,      // none: a TLS handshake that failed or did not end in time
};
inline constexpr std::size_t kRefusalReasonCount = 12;

// The reason's name, in lower case ("head_too_large").
std::string_view RefusalReasonName(RefusalReason reason);

// One refusal, as Options::refusal is told of it. Views stay valid during
// the call only.
struct Refused {
  RefusalReason reason;
  int status;              // the answer's; 0: the connection is closed unanswered
  std::string_view why;    // a sentence: "The request head is too large."
  std::string_view method;  // as sent; empty when the head was not read
  std::string_view target;  // as sent; empty when the head was not read
  // From the connection's start (or the request's first byte) to the refusal.
  std::chrono::microseconds duration;
};

struct Field {
  std::string_view name;
  std::string_view value;
};

struct Options {
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 address
  int port = 0;                        // 0: a free port, see Server::port()
  std::size_t io_threads = 1;
  std::size_t workers = 4;             // handlers running at once
  Limits limits;
  // Past Limits::connections a new connection takes the place of the
  // oldest lingering one, else of the oldest that has sent nothing of its
  // request, else of the oldest whose head is being read; with none of
  // those (or when false) the new one is closed at once.
  bool evict_when_full = true;
  // False: a request with a Transfer-Encoding is refused 411, bodies come
  // with a Content-Length only.
  bool chunked_bodies = true;
  // The status for a Content-Length that is not a number (400, or 413 for
  // a server that sees it as a length it does not take).
  int bad_length_status = 400;
  // Fields added to every answer the handler gives.
  std::vector<std::pair<std::string, std::string>> default_fields;
  // Both given: TLS (1.2 or later) on every connection, with this PEM
  // certificate chain and private key; neither: plain HTTP. A connection
  // must finish its handshake and send its head within header_timeout.
  std::string tls_certificate_file;
  std::string tls_key_file;
  // Handlers of requests read whole run on the I/O threads (see above).
  bool inline_handlers = false;
  // Told of every refusal the server makes itself (see above), on an I/O
  // thread, once each, before the answer is written: it must not block
  // (nothing is allocated to make the call). For an answered one it may
  // give the answer's body and type (given empty: |refused.why| and a line
  // end, as text/plain); for one closed unanswered both are ignored.
  std::function<void(const Refused& refused, std::string& content_type, std::string& body)> refusal;
};

// The request head, as read. Views stay valid during the handler's call.
class Request {
 public:
  virtual std::string_view method() const = 0;  // "GET", as sent
  virtual std::string_view target() const = 0;  // "/a/b?c", as sent
  // The value of the first field named |name| (any case), empty if none.
  virtual std::string_view field(std::string_view name) const = 0;
  virtual std::size_t field_count(std::string_view name) const = 0;
  // The declared body length; false when chunked or none declared.
  virtual bool content_length(std::uint64_t& bytes) const = 0;

 protected:
  ~Request() = default;
};

// One request and its answer, handed to the handler. Exactly one answer is
// given: Respond(), or BeginStream() ... EndStream(); if the handler gives
// none, the server answers 500.
class Exchange {
 public:
  virtual const Request& request() const = 0;

  // The whole body, when the server read it before the handler
  // (Server::StreamPredicate false for this request); empty otherwise.
  virtual std::string_view body() const = 0;
  // Streamed bodies: the next bytes of the body into |into|, |got| of them;
  // |got| 0 with an ok status at the body's end. An error when the client
  // sends nothing for Limits::body_idle_timeout, goes away, sends a bad
  // chunk or more than Limits::body_bytes. Once a streamed answer is begun,
  // the bytes after these are read while the handler works on them.
  // REQUIRES: !into.empty().
  virtual Status ReadBody(std::span<char> into, std::size_t& got) = 0;

  // A whole answer with |body| (omitted for HEAD). On a worker it is
  // written before the call returns; inline, |body| is copied and written
  // after the handler returns (the status then says only that it is kept).
  virtual Status Respond(int status, std::span<const Field> fields, std::string_view body) = 0;
  // A streamed answer in chunks, each written before the call returns (the
  // caller's buffer is the only one). An error once the client stops
  // reading for Limits::write_timeout or goes away; then the rest is
  // dropped. REQUIRES: the handler runs on a worker (not inline).
  virtual Status BeginStream(int status, std::span<const Field> fields) = 0;
  virtual Status WriteChunk(std::string_view bytes) = 0;  // REQUIRES: BeginStream() ok
  virtual Status EndStream() = 0;
  // A chunk written while the handler goes on: returns once the chunk
  // before it is written (its error, if that failed), |bytes| being written
  // after. REQUIRES: |bytes| stay as they are until the next SendChunk(),
  // WriteChunk() or EndStream() returns, or the handler returns.
  virtual Status SendChunk(std::string_view bytes) { return WriteChunk(bytes); }

  // The connection closes after this answer (called before the answer is
  // begun, the answer says so).
  virtual void Close() = 0;

 protected:
  ~Exchange() = default;
};

class Server {
 public:
  using Handler = std::function<void(Exchange&)>;
  // True: the handler reads the body itself (Exchange::ReadBody); false:
  // the server reads it whole first, within Limits::body_bytes.
  using StreamPredicate = std::function<bool(const Request&)>;

  // Binds options.address:options.port, starts the threads and serves.
  // REQUIRES: options.io_threads >= 1, options.workers >= 1.
  static Status Start(const Options& options, Handler handler, StreamPredicate streams,
                      std::unique_ptr<Server>& server);
  ~Server();  // Stop(0)
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;  // the bound port

  // Stops accepting and closes idle connections; requests being answered
  // get up to |grace| to finish, then their connections are cut. Returns
  // once every thread has ended. Safe to call more than once.
  void Stop(std::chrono::milliseconds grace);

  // Connections open, and requests being answered, now.
  std::size_t open_connections() const;
  std::size_t requests_in_flight() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zk::http

#endif  // ZK_HTTP_SERVER_H_
