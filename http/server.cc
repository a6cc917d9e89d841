#include "http/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <limits>
#include <optional>
#include <thread>
#include <type_traits>

#include "base/thread_slot.h"

namespace zk::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = beast::error_code;

namespace {

// The most bytes one read takes from a socket.
constexpr std::size_t kReadBytes = 4096;
// The most bytes of a streamed body read ahead while the handler works on
// the bytes before them.
constexpr std::size_t kAheadBytes = 256 * 1024;
// How often the deadlines of every connection are looked at: the grain of
// every timeout.
constexpr std::chrono::milliseconds kSweep{20};
// How long accepting pauses when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptPause{50};
// How long Stop() waits for cut connections to wind down.
constexpr std::chrono::milliseconds kWindDown{2000};
// The room an inline answer's bytes keep between requests (more is given back).
constexpr std::size_t kKeptBytes = 8 * 1024;

enum class Phase { kIdle, kReading, kAnswering, kLingering };

// The body of a refusal: the reason, a line of plain text.
struct Refusal {
  int status = 0;
  const char* why = nullptr;
  RefusalReason reason = RefusalReason::kBadRequest;
};

// What a failed read of a head (or of a body read whole) means for the
// client.
Refusal RefusalFor(const ErrorCode& ec, const Options& options, bool reading_body) {
  using R = RefusalReason;
  if (ec == bhttp::error::header_limit) return {431, "The request head is too large.", R::kHeadTooLarge};
  if (ec == bhttp::error::body_limit) return {413, "The request is too large.", R::kBodyTooLarge};
  if (ec == bhttp::error::bad_content_length || ec == bhttp::error::multiple_content_length) {
    return {options.bad_length_status,
            options.bad_length_status == 413 ? "The request is too large." : "The body's length cannot be read.",
            R::kBadLength};
  }
  if (ec == bhttp::error::bad_transfer_encoding && !options.chunked_bodies)
    return {411, "A body needs a Content-Length.", R::kLengthRequired};
  if (ec == beast::error::timeout)
    return {408, "The request did not arrive in time.", reading_body ? R::kBodyTimeout : R::kHeadTimeout};
  if (ec.category() == ErrorCode(bhttp::error::end_of_stream).category() && ec != bhttp::error::end_of_stream &&
      ec != bhttp::error::partial_message)
    return {400, "The request cannot be read.", R::kBadRequest};
  return {};  // the client went away: nothing to answer
}

constexpr std::string_view kRefusalReasonNames[] = {
    "head_too_large", "too_many_lines", "field_line_too_long", "target_too_long", "body_too_large", "bad_length",
    "length_required", "bad_request", "head_timeout", "body_timeout", "connections", "tls_handshake"};
static_assert(std::size(kRefusalReasonNames) == kRefusalReasonCount);
static_assert(static_cast<std::size_t>(RefusalReason::kTlsHandshake) + 1 == kRefusalReasonCount);

// The TLS context of |options|' certificate and key, into |tls|.
Status LoadTls(const Options& options, std::optional<net::ssl::context>& tls) {
  if (options.tls_certificate_file.empty() || options.tls_key_file.empty())
    return Status::Error("TLS needs both a certificate file and a key file");
  tls.emplace(net::ssl::context::tls_server);
  ErrorCode ec;
  tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                       net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1,
                   ec);
  if (!ec) tls->use_certificate_chain_file(options.tls_certificate_file, ec);
  if (ec) return Status::Error("could not read the TLS certificate from " + options.tls_certificate_file);
  tls->use_private_key_file(options.tls_key_file, net::ssl::context::pem, ec);
  if (ec) {
    return Status::Error("could not read the TLS key from " + options.tls_key_file +
                         " (or it is not the certificate's)");
  }
  return Status::Ok();
}

Status WriteError(const ErrorCode& ec) {
  return Status::Error(ec == beast::error::timeout ? "the client did not read the answer in time"
                                                   : "the connection was lost: " + ec.message());
}

}  // namespace

class Connection;

struct Server::Impl {
  Impl(const Options& o, Handler h, StreamPredicate s)
      : options(o), handler(std::move(h)), streams(std::move(s)), contexts(MakeContexts(o.io_threads)),
        acceptor(net::make_strand(*contexts[0])), pause(acceptor.get_executor()), sweep(acceptor.get_executor()) {}

  // One context for each I/O thread, its connections its own: no thread
  // wakes another to read a socket.
  static std::vector<std::unique_ptr<net::io_context>> MakeContexts(std::size_t n) {
    std::vector<std::unique_ptr<net::io_context>> all;
    for (std::size_t i = 0; i < n; ++i) all.push_back(std::make_unique<net::io_context>(1));
    return all;
  }

  void Accept();
  void Sweep();  // cuts the operations past their deadlines
  void Admit(tcp::socket socket);
  void Dispatch(std::shared_ptr<Connection> connection);
  void Work();
  void Forget(Connection* connection);
  void AnswerBegun();
  void AnswerEnded();
  // Tells Options::refusal of a connection closed unanswered.
  void TellClosed(RefusalReason reason, const char* why, Clock::time_point began);

  const Options options;
  const Handler handler;
  const StreamPredicate streams;
  int port = 0;

  // The sessions open, oldest first (guarded by mu).
  mutable std::mutex mu;
  std::condition_variable cv;
  std::list<Connection*> sessions;
  // Requests being answered, counted by each thread in a slot of its own
  // (ThreadSlot) and summed when read; while stopping, each one ended
  // notifies cv under mu.
  struct alignas(64) InFlightSlot {
    std::atomic<std::int64_t> n{0};
  };
  static constexpr std::size_t kInFlightSlots = 64;
  std::array<InFlightSlot, kInFlightSlots> in_flight_slots{};
  std::int64_t InFlight() const {
    std::int64_t n = 0;
    for (const InFlightSlot& slot : in_flight_slots) n += slot.n.load();
    return n;
  }
  std::atomic<bool> stopping{false};
  bool stopped = false;

  std::mutex jobs_mu;
  std::condition_variable jobs_cv;
  std::deque<std::shared_ptr<Connection>> jobs;  // at most one per open session
  bool workers_end = false;

  std::optional<net::ssl::context> tls;  // with a certificate and key: every connection
  std::vector<std::unique_ptr<net::io_context>> contexts;
  std::size_t next_context = 0;  // for the next connection (on the acceptor's strand)
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  tcp::acceptor acceptor;
  net::steady_timer pause;
  net::steady_timer sweep;  // every kSweep: Sweep()
  std::vector<std::thread> io_threads;
  std::vector<std::thread> workers;
};

// What the server holds of a connection, whatever its stream.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(Server::Impl& server) : server_(server) {}
  virtual ~Connection() { server_.Forget(this); }

  std::list<Connection*>::iterator entry;  // in the server's list (guarded by its mu)
  bool listed = false;
  std::atomic<Phase> phase{Phase::kIdle};
  // When the operation under way is cut (Arm), read by the server's sweep.
  static constexpr Clock::rep kNoDeadline = std::numeric_limits<Clock::rep>::max();
  std::atomic<Clock::rep> deadline_ticks{kNoDeadline};

  virtual void Start() = 0;
  // The sweep found the deadline passed: the operation is cancelled, if it
  // is still the one under way.
  virtual void Expire() = 0;
  // Ends the connection now, whatever it is doing.
  virtual void Cut() = 0;
  // Server stopping: an idle connection ends; one being answered ends after.
  virtual void Drain() = 0;
  // The handler's part, on a worker.
  virtual void RunHandler() = 0;

 protected:
  Server::Impl& server_;
};

// One connection over |Stream| (TCP, or TLS over TCP): its requests one
// after another, read on its strand (the one thread of its context, which
// runs its handlers one at a time); the handler of each runs on a worker
// and asks the strand for its reads and writes, waiting for each only when
// it needs its end, or, for inline handlers, runs on the strand and leaves
// its answer to be written.
template <class Stream>
class Session final : public Connection, public Request, public Exchange {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

  template <typename... StreamArgs>
  explicit Session(Server::Impl& server, StreamArgs&&... stream_args)
      : Connection(server), limits_(server.options.limits), stream_(std::forward<StreamArgs>(stream_args)...),
        buffer_(limits_.header_bytes + kReadBytes) {}

  void Expire() override {
    net::post(stream_.get_executor(), [self = Self()] {
      if (Clock::now().time_since_epoch().count() < self->deadline_ticks.load(std::memory_order_relaxed)) return;
      self->timed_out_ = true;
      self->Disarm();
      ErrorCode ignored;
      self->Socket().cancel(ignored);
    });
  }

  void Start() override {
    began_ = Clock::now();
    deadline_ = began_ + limits_.header_timeout;
    if constexpr (kTls) {
      Arm(deadline_);
      stream_.async_handshake(net::ssl::stream_base::server, [self = Self()](ErrorCode ec) {
        if (self->cut_) return;
        if (ec) {  // not TLS, or too slow: closed
          self->server_.TellClosed(RefusalReason::kTlsHandshake, "The TLS handshake failed.", self->began_);
          return;
        }
        self->AwaitRequest(self->deadline_, /*head_from_first_byte=*/false);
      });
    } else {
      AwaitRequest(deadline_, /*head_from_first_byte=*/false);
    }
  }

  void Cut() override {
    net::post(stream_.get_executor(), [self = Self()] {
      self->cut_ = true;
      ErrorCode ignored;
      self->Socket().shutdown(tcp::socket::shutdown_both, ignored);
      self->Socket().cancel(ignored);
    });
  }
  void Drain() override {
    net::post(stream_.get_executor(), [self = Self()] {
      if (self->phase.load() != Phase::kAnswering) {
        self->cut_ = true;
        ErrorCode ignored;
        self->Socket().cancel(ignored);
      }
    });
  }

  void RunHandler() override;

  // Request.
  std::string_view method() const override { return header_->method_string(); }
  std::string_view target() const override { return header_->target(); }
  std::string_view field(std::string_view name) const override {
    auto it = header_->find(name);
    return it == header_->end() ? std::string_view() : std::string_view(it->value());
  }
  std::size_t field_count(std::string_view name) const override { return header_->count(name); }
  bool content_length(std::uint64_t& bytes) const override {
    if (!length_) return false;
    bytes = *length_;
    return true;
  }

  // Exchange.
  const Request& request() const override { return *this; }
  std::string_view body() const override {
    return whole_ ? std::string_view(whole_->get().body()) : std::string_view();
  }
  Status ReadBody(std::span<char> into, std::size_t& got) override;
  Status Respond(int status, std::span<const Field> fields, std::string_view body) override;
  Status BeginStream(int status, std::span<const Field> fields) override;
  Status SendChunk(std::string_view bytes) override;
  Status WriteChunk(std::string_view bytes) override;
  Status EndStream() override;
  void Close() override { keep_ = false; }

 private:
  enum class Answer { kNone, kWhole, kStreaming, kStreamed, kFailed };

  std::shared_ptr<Session> Self() { return std::static_pointer_cast<Session>(shared_from_this()); }
  tcp::socket& Socket() { return beast::get_lowest_layer(stream_); }

  // Runs |op| on the strand and waits for the completion it is handed.
  template <typename Op>
  ErrorCode Await(Op op) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    ErrorCode result;
    net::post(stream_.get_executor(), [&, self = Self()] {
      op([&](ErrorCode ec) {
        std::lock_guard lock(mu);
        result = Why(ec);
        done = true;
        cv.notify_one();
      });
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
    return result;
  }

  // The next operation ends at |until| (give or take kSweep): it is
  // cancelled then, and its error reads as beast::error::timeout (see
  // Why()).
  void Arm(Clock::time_point until) {
    timed_out_ = false;
    deadline_ticks.store(until.time_since_epoch().count(), std::memory_order_relaxed);
  }
  void Arm(std::chrono::milliseconds within) { Arm(Clock::now() + within); }
  void Disarm() { deadline_ticks.store(kNoDeadline, std::memory_order_relaxed); }
  ErrorCode Why(ErrorCode ec) const { return ec && timed_out_ ? ErrorCode(beast::error::timeout) : ec; }

  // A streamed body's reads and a streamed answer's writes, asked by the
  // worker: at most one of each under way on the strand at once, each
  // waited for only when the worker needs its end.
  struct Op {
    bool busy = false;  // guarded by ops_mu_
    ErrorCode result;
    Clock::time_point until;
  };
  template <typename Initiate>
  void Begin(Op& op, std::chrono::milliseconds within, Initiate initiate);
  ErrorCode Finish(Op& op);
  void ArmOps();  // on the strand: the earliest deadline of the ops under way
  void ReadAhead();
  Status WrittenBefore();  // the chunk under way, if any, written
  void SettleOps();        // after the handler: nothing of it left under way

  // Waits until |idle_until| for a request to begin, then reads its head
  // by deadline_, or by header_timeout from its first byte.
  void AwaitRequest(Clock::time_point idle_until, bool head_from_first_byte);
  void ReadHead();
  void OnHead(ErrorCode ec);
  Refusal JudgeHead() const;
  void ReadWholeBody();
  void ReadBodyOrDispatch();  // once a 100 Continue, if asked, is written
  void Handle();  // the handler, on a worker or here (inline_)
  void AfterAnswer();
  // |head|: the request's head, when it was read.
  void Refuse(Refusal refusal, const bhttp::request_header<>* head = nullptr);
  void Linger();
  void Fill(bhttp::response_header<>& head, int status, std::span<const Field> fields);
  bool Closes();  // whether the answer begun ends the connection (Fill)
  void Keep(int status, std::span<const Field> fields, std::string_view body);

  const Limits& limits_;
  Stream stream_;
  bool timed_out_ = false;
  Clock::time_point began_;  // of the connection, then of the request being read
  beast::flat_buffer buffer_;
  Clock::time_point deadline_;  // of the head being read
  std::size_t requests_ = 0;
  bool cut_ = false;
  bool keep_ = true;
  Answer answer_ = Answer::kNone;
  std::optional<bhttp::request_parser<bhttp::empty_body>> head_;
  std::optional<bhttp::request_parser<bhttp::string_body>> whole_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> pieces_;
  const bhttp::request_header<>* header_ = nullptr;
  std::optional<std::uint64_t> length_;
  bool head_request_ = false;
  bool inline_ = false;  // the handler runs on the strand
  // An inline handler's answer, written once it returns.
  // An inline handler's answer, head and body as they go out, written once
  // it returns; its room is kept for the next.
  std::string kept_;
  std::optional<bhttp::response<bhttp::empty_body>> stream_head_;
  std::optional<bhttp::response_serializer<bhttp::empty_body>> stream_writer_;
  char drain_[512];
  // The worker's ops (Begin): the mutex and condition variable are waited
  // on only when an op is not done by the time the worker needs it.
  std::mutex ops_mu_;
  std::condition_variable ops_cv_;
  Op read_, write_;
  bool reading_ = false, writing_ = false;  // the worker's: begun, not finished
  std::unique_ptr<char[]> ahead_;            // kAheadBytes while a body streams
  std::size_t ahead_at_ = 0, ahead_end_ = 0;  // what of it is read and not yet taken
};

template <class Stream>
template <typename Initiate>
void Session<Stream>::Begin(Op& op, std::chrono::milliseconds within, Initiate initiate) {
  {
    std::lock_guard lock(ops_mu_);
    op.busy = true;
    op.until = Clock::now() + within;
  }
  net::post(stream_.get_executor(), [this, &op, initiate = std::move(initiate), self = Self()]() mutable {
    {
      std::lock_guard lock(ops_mu_);
      if (!(read_.busy && write_.busy)) timed_out_ = false;  // the only op: no earlier cut to tell
    }
    ArmOps();
    initiate([this, &op, self](ErrorCode ec) {
      {
        std::lock_guard lock(ops_mu_);
        op.result = Why(ec);
        op.busy = false;
      }
      ArmOps();
      ops_cv_.notify_all();
    });
  });
}

template <class Stream>
ErrorCode Session<Stream>::Finish(Op& op) {
  std::unique_lock lock(ops_mu_);
  ops_cv_.wait(lock, [&] { return !op.busy; });
  return op.result;
}

template <class Stream>
void Session<Stream>::ArmOps() {
  std::lock_guard lock(ops_mu_);
  Clock::rep until = kNoDeadline;
  for (const Op* op : {&read_, &write_})
    if (op->busy) until = std::min(until, op->until.time_since_epoch().count());
  deadline_ticks.store(until, std::memory_order_relaxed);
}

template <class Stream>
void Session<Stream>::ReadAhead() {
  // Room for whole reads while a body streams (given back after the
  // answer): else each read takes the 512 bytes of a buffer kept small.
  buffer_.reserve(buffer_.max_size() - buffer_.size());
  if (!ahead_) ahead_ = std::make_unique<char[]>(kAheadBytes);
  auto& b = pieces_->get().body();
  b.data = ahead_.get();
  b.size = kAheadBytes;
  b.more = true;
  ahead_at_ = ahead_end_ = 0;
  reading_ = true;
  // All that has come at once: the reads go on, on the strand, while the
  // buffer has room and the socket holds more bytes.
  Begin(read_, limits_.body_idle_timeout, [this](auto done) {
    struct More {
      Session& s;
      decltype(done) finish;
      void operator()(ErrorCode e, std::size_t) {
        ErrorCode ignored;
        if (!e && s.pieces_->get().body().size > 0 && !s.pieces_->is_done() && !s.cut_ &&
            s.Socket().available(ignored) > 0) {
          bhttp::async_read_some(s.stream_, s.buffer_, *s.pieces_, std::move(*this));
          return;
        }
        finish(e);
      }
    };
    bhttp::async_read_some(stream_, buffer_, *pieces_, More{*this, done});
  });
}

template <class Stream>
Status Session<Stream>::WrittenBefore() {
  if (!writing_) return Status::Ok();
  writing_ = false;
  if (const ErrorCode ec = Finish(write_)) {
    answer_ = Answer::kFailed;
    return WriteError(ec);
  }
  return Status::Ok();
}

template <class Stream>
void Session<Stream>::SettleOps() {
  if (writing_) {
    writing_ = false;
    if (Finish(write_)) answer_ = Answer::kFailed;
  }
  if (!reading_) return;
  // A read ahead the handler did not take: cut short (the body is not read
  // to its end, so the connection closes after this answer).
  keep_ = false;
  net::post(stream_.get_executor(), [self = Self()] {
    ErrorCode ignored;
    self->Socket().cancel(ignored);
  });
  reading_ = false;
  (void)Finish(read_);
}

template <class Stream>
void Session<Stream>::AwaitRequest(Clock::time_point idle_until, bool head_from_first_byte) {
  phase = Phase::kIdle;
  if (cut_) return;
  if (buffer_.size() > 0) {  // the next request came with the last
    if (head_from_first_byte) deadline_ = Clock::now() + limits_.header_timeout;
    phase = Phase::kReading;
    ReadHead();
    return;
  }
  if constexpr (kTls) {  // what has come may be in the TLS layer already
    if (head_from_first_byte) deadline_ = idle_until + limits_.header_timeout;
    phase = Phase::kReading;
    ReadHead();
    return;
  }
  // Waiting, a connection holds no buffer but its own few bytes (drain_):
  // only once bytes (or the end) have come is the head read, those first.
  // A read, not a wait for the socket to be readable: Asio starts a wait
  // with a change of the epoll set (a system call each time), a read
  // without one.
  Arm(idle_until);
  stream_.async_read_some(net::buffer(drain_), [self = Self(), head_from_first_byte](ErrorCode ec, std::size_t n) {
    if (ec || self->cut_) return;  // silent to the end, or gone: closed
    if (head_from_first_byte) self->deadline_ = Clock::now() + self->limits_.header_timeout;
    net::buffer_copy(self->buffer_.prepare(n), net::buffer(self->drain_, n));
    self->buffer_.commit(n);
    self->phase = Phase::kReading;
    self->ReadHead();
  });
}

template <class Stream>
void Session<Stream>::ReadHead() {
  head_.emplace();
  head_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits_.header_bytes, UINT32_MAX)));
  head_->body_limit(limits_.body_bytes);
  whole_.reset();
  pieces_.reset();
  if (requests_ > 0) began_ = Clock::now();
  Arm(deadline_);
  bhttp::async_read_header(stream_, buffer_, *head_,
                           [self = Self()](ErrorCode ec, std::size_t) { self->OnHead(self->Why(ec)); });
}

template <class Stream>
Refusal Session<Stream>::JudgeHead() const {
  const auto& h = head_->get();
  if (h.target().size() > limits_.target_bytes) return {414, "The request target is too long.", RefusalReason::kTargetTooLong};
  std::size_t lines = 1;
  for (const auto& f : h) {
    if (++lines > limits_.header_lines) return {431, "The request has too many header lines.", RefusalReason::kTooManyLines};
    if (f.name_string().size() + f.value().size() + 4 > limits_.field_line_bytes)
      return {431, "A header line is too long.", RefusalReason::kFieldLineTooLong};
  }
  if (!server_.options.chunked_bodies && h.count(bhttp::field::transfer_encoding) != 0)
    return {411, "A body needs a Content-Length.", RefusalReason::kLengthRequired};
  return {};
}

template <class Stream>
void Session<Stream>::OnHead(ErrorCode ec) {
  if (cut_) return;
  if (ec) {
    Refuse(RefusalFor(ec, server_.options, /*reading_body=*/false));
    return;
  }
  if (const Refusal r = JudgeHead(); r.status != 0) {
    Refuse(r, &head_->get());
    return;
  }
  phase = Phase::kAnswering;
  server_.AnswerBegun();
  head_request_ = head_->get().method() == bhttp::verb::head;
  length_.reset();
  if (const auto length = head_->content_length()) length_ = *length;
  keep_ = head_->keep_alive();
  answer_ = Answer::kNone;
  header_ = &head_->get();
  const bool streams = server_.streams && server_.streams(*this);
  inline_ = !streams && server_.options.inline_handlers;
  const bool go_on = !head_->is_done() && beast::iequals(head_->get()[bhttp::field::expect], "100-continue");
  if (streams) {
    pieces_.emplace(std::move(*head_));
    pieces_->body_limit(limits_.body_bytes);
    header_ = &pieces_->get();
  } else {
    whole_.emplace(std::move(*head_));
    whole_->body_limit(limits_.body_bytes);
    header_ = &whole_->get();
  }
  if (!go_on) {
    ReadBodyOrDispatch();
    return;
  }
  static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
  Arm(limits_.write_timeout);
  net::async_write(stream_, net::const_buffer(kContinue, sizeof kContinue - 1),
                   [self = Self()](ErrorCode written, std::size_t) {
                     if (written || self->cut_) {
                       self->server_.AnswerEnded();
                       return;
                     }
                     self->ReadBodyOrDispatch();
                   });
}

template <class Stream>
void Session<Stream>::ReadBodyOrDispatch() {
  if (pieces_) {
    Disarm();
    server_.Dispatch(Self());
  } else {
    ReadWholeBody();
  }
}

template <class Stream>
void Session<Stream>::Handle() {
  Disarm();
  if (!inline_) {
    server_.Dispatch(Self());
    return;
  }
  RunHandler();
}

template <class Stream>
void Session<Stream>::ReadWholeBody() {
  // What came with the head is parsed here, by the same parser: a body that
  // came whole with it is handled without a read begun and ended through
  // the context.
  while (!whole_->is_done() && buffer_.size() > 0) {
    ErrorCode ec;
    const std::size_t used = whole_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == bhttp::error::need_more) break;
    if (ec) {
      server_.AnswerEnded();
      Refuse(RefusalFor(ec, server_.options, /*reading_body=*/true), &whole_->get());
      return;
    }
    if (used == 0) break;
  }
  if (whole_->is_done()) {
    Handle();
    return;
  }
  Arm(limits_.body_idle_timeout);
  bhttp::async_read(stream_, buffer_, *whole_, [self = Self()](ErrorCode ec, std::size_t) {
    if (self->cut_) {
      self->server_.AnswerEnded();
      return;
    }
    if (ec) {
      self->server_.AnswerEnded();
      self->Refuse(RefusalFor(self->Why(ec), self->server_.options, /*reading_body=*/true), &self->whole_->get());
      return;
    }
    self->Handle();
  });
}

template <class Stream>
void Session<Stream>::RunHandler() {
  try {
    server_.handler(*this);
  } catch (...) {
    if (answer_ == Answer::kStreaming) answer_ = Answer::kFailed;
  }
  if (!inline_) SettleOps();
  if (answer_ == Answer::kNone) {
    static constexpr char kWhy[] = "The server could not answer this request.\n";
    (void)Respond(500, {}, kWhy);
  }
  if (inline_) {  // on the strand: the answer kept by Respond() goes out now
    Arm(limits_.write_timeout);
    net::async_write(stream_, net::buffer(kept_), [self = Self()](ErrorCode ec, std::size_t) {
      if (ec) self->answer_ = Answer::kFailed;
      if (self->kept_.capacity() > kKeptBytes) std::string().swap(self->kept_);
      self->AfterAnswer();
    });
    return;
  }
  net::post(stream_.get_executor(), [self = Self()] { self->AfterAnswer(); });
}

template <class Stream>
void Session<Stream>::AfterAnswer() {
  server_.AnswerEnded();
  ++requests_;
  const bool body_read = (whole_ && whole_->is_done()) || (pieces_ && pieces_->is_done());
  const bool stopping = server_.stopping.load();
  header_ = nullptr;
  if (cut_ || answer_ == Answer::kFailed) return;
  if (!keep_ || !body_read || stopping || requests_ >= limits_.requests_per_connection) {
    Linger();
    return;
  }
  // The next request: its first byte within keep_alive_timeout, its head
  // within header_timeout of that byte.
  whole_.reset();
  pieces_.reset();
  ahead_.reset();
  if (buffer_.size() == 0) buffer_.shrink_to_fit();
  AwaitRequest(Clock::now() + limits_.keep_alive_timeout, /*head_from_first_byte=*/true);
}

template <class Stream>
void Session<Stream>::Refuse(Refusal refusal, const bhttp::request_header<>* head) {
  if (refusal.status == 0 || cut_) return;  // nothing to say: closed
  auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(refusal.status), 11);
  std::string type;
  if (server_.options.refusal) {
    const Refused told{refusal.reason,
                       refusal.status,
                       refusal.why,
                       head ? std::string_view(head->method_string()) : std::string_view(),
                       head ? std::string_view(head->target()) : std::string_view(),
                       std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began_)};
    server_.options.refusal(told, type, res->body());
  }
  if (type.empty() || res->body().empty()) {
    type = "text/plain; charset=utf-8";
    res->body() = std::string(refusal.why) + "\n";
  }
  res->set(bhttp::field::content_type, type);
  res->keep_alive(false);
  res->prepare_payload();
  phase = Phase::kLingering;
  Arm(limits_.write_timeout);
  bhttp::async_write(stream_, *res, [self = Self(), res](ErrorCode ec, std::size_t) {
    if (!ec && !self->cut_) self->Linger();
  });
}

template <class Stream>
void Session<Stream>::Linger() {
  phase = Phase::kLingering;
  Arm(limits_.linger);
  if constexpr (kTls) {  // the client's close_notify, or the linger, ends it
    stream_.async_shutdown([self = Self()](ErrorCode) {});
    return;
  }
  ErrorCode ignored;
  Socket().shutdown(tcp::socket::shutdown_send, ignored);
  struct Drop {
    std::shared_ptr<Session> self;
    void operator()(ErrorCode ec, std::size_t) {
      if (ec || self->cut_) return;
      Session& s = *self;
      s.stream_.async_read_some(net::buffer(s.drain_), std::move(*this));
    }
  };
  Drop{Self()}(ErrorCode(), 0);
}

template <class Stream>
void Session<Stream>::Fill(bhttp::response_header<>& head, int status, std::span<const Field> fields) {
  head.result(static_cast<unsigned>(status));
  head.version(11);
  for (const auto& [name, value] : server_.options.default_fields) head.set(name, value);
  for (const Field& f : fields) head.set(f.name, f.value);
  if (Closes()) head.set(bhttp::field::connection, "close");
}

template <class Stream>
bool Session<Stream>::Closes() {
  // A body the handler has not read to its end leaves the connection unusable.
  const bool body_left = pieces_ && !pieces_->is_done();
  if (body_left || server_.stopping.load() || requests_ + 1 >= limits_.requests_per_connection) keep_ = false;
  return !keep_;
}

// The bytes of the head Beast writes for Fill() and a Content-Length (each
// field set in turn: one set again takes the place of the earlier ones, at
// the end; a value without the spaces and tabs around it), then the body,
// into kept_: without a field list made and freed for each answer.
template <class Stream>
void Session<Stream>::Keep(int status, std::span<const Field> fields, std::string_view body) {
  const auto& defaults = server_.options.default_fields;
  char length[24];
  const int length_size = std::snprintf(length, sizeof length, "%zu", body.size());
  const Field last[] = {{"Connection", "close"}, {"Content-Length", std::string_view(length, length_size)}};
  const std::span<const Field> tail = Closes() ? std::span<const Field>(last) : std::span<const Field>(last + 1, 1);
  const std::size_t count = defaults.size() + fields.size() + tail.size();
  auto at = [&](std::size_t i) -> Field {
    if (i < defaults.size()) return {defaults[i].first, defaults[i].second};
    i -= defaults.size();
    return i < fields.size() ? fields[i] : tail[i - fields.size()];
  };
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  kept_.clear();
  char line[32];
  const int line_size = std::snprintf(line, sizeof line, "HTTP/1.1 %d ", status);
  kept_.append(line, static_cast<std::size_t>(line_size));
  kept_ += bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  kept_ += "\r\n";
  for (std::size_t i = 0; i < count; ++i) {
    const Field f = at(i);
    bool set_again = false;
    for (std::size_t j = i + 1; j < count && !set_again; ++j) set_again = beast::iequals(f.name, at(j).name);
    if (set_again) continue;
    kept_ += f.name;
    kept_ += ": ";
    kept_ += trim(f.value);
    kept_ += "\r\n";
  }
  kept_ += "\r\n";
  if (!head_request_) kept_ += body;
}

template <class Stream>
Status Session<Stream>::Respond(int status, std::span<const Field> fields, std::string_view body) {
  if (answer_ != Answer::kNone) return Status::Error("the request has been answered");
  answer_ = Answer::kWhole;
  if (inline_) {
    Keep(status, fields, body);
    return Status::Ok();
  }
  bhttp::response<bhttp::span_body<const char>> res;
  Fill(res, status, fields);
  res.content_length(body.size());
  if (!head_request_) res.body() = bhttp::span_body<const char>::value_type(body.data(), body.size());
  bhttp::response_serializer<bhttp::span_body<const char>> writer(res);
  const ErrorCode ec = Await([&](auto done) {
    Arm(limits_.write_timeout);
    if (head_request_) {
      bhttp::async_write_header(stream_, writer, [done](ErrorCode e, std::size_t) { done(e); });
    } else {
      bhttp::async_write(stream_, writer, [done](ErrorCode e, std::size_t) { done(e); });
    }
  });
  if (ec) {
    answer_ = Answer::kFailed;
    return WriteError(ec);
  }
  return Status::Ok();
}

template <class Stream>
Status Session<Stream>::BeginStream(int status, std::span<const Field> fields) {
  if (answer_ != Answer::kNone) return Status::Error("the request has been answered");
  if (inline_) return Status::Error("a streamed answer needs a worker");
  answer_ = Answer::kStreaming;
  stream_head_.emplace();
  Fill(*stream_head_, status, fields);
  stream_head_->chunked(true);
  stream_writer_.emplace(*stream_head_);
  const ErrorCode ec = Await([&](auto done) {
    Arm(limits_.write_timeout);
    bhttp::async_write_header(stream_, *stream_writer_, [done](ErrorCode e, std::size_t) { done(e); });
  });
  if (ec) {
    answer_ = Answer::kFailed;
    return WriteError(ec);
  }
  return Status::Ok();
}

template <class Stream>
Status Session<Stream>::SendChunk(std::string_view bytes) {
  if (answer_ != Answer::kStreaming) return Status::Error("no answer is being streamed");
  if (Status before = WrittenBefore(); !before.ok()) return before;
  if (bytes.empty() || head_request_) return Status::Ok();
  writing_ = true;
  Begin(write_, limits_.write_timeout, [this, bytes](auto done) {
    net::async_write(stream_, bhttp::make_chunk(net::const_buffer(bytes.data(), bytes.size())),
                     [done](ErrorCode e, std::size_t) { done(e); });
  });
  return Status::Ok();
}

template <class Stream>
Status Session<Stream>::WriteChunk(std::string_view bytes) {
  if (Status sent = SendChunk(bytes); !sent.ok()) return sent;
  return WrittenBefore();
}

template <class Stream>
Status Session<Stream>::EndStream() {
  if (answer_ != Answer::kStreaming) return Status::Error("no answer is being streamed");
  if (Status before = WrittenBefore(); !before.ok()) return before;
  answer_ = Answer::kStreamed;
  if (head_request_) return Status::Ok();
  Begin(write_, limits_.write_timeout, [this](auto done) {
    net::async_write(stream_, bhttp::make_chunk_last(), [done](ErrorCode e, std::size_t) { done(e); });
  });
  if (const ErrorCode ec = Finish(write_)) {
    answer_ = Answer::kFailed;
    return WriteError(ec);
  }
  return Status::Ok();
}

template <class Stream>
Status Session<Stream>::ReadBody(std::span<char> into, std::size_t& got) {
  got = 0;
  if (!pieces_) return Status::Ok();  // read whole before the handler: see body()
  while (ahead_at_ == ahead_end_) {
    if (!reading_) {
      if (pieces_->is_done()) return Status::Ok();
      ReadAhead();
    }
    reading_ = false;
    const ErrorCode ec = Finish(read_);
    ahead_end_ = kAheadBytes - pieces_->get().body().size;
    if (ec && ec != bhttp::error::need_buffer) {
      keep_ = false;
      ahead_end_ = 0;
      if (ec == bhttp::error::body_limit) return Status::Error("the body is larger than the server takes");
      if (ec == beast::error::timeout) return Status::Error("the client stopped sending the body");
      return Status::Error("the body cannot be read: " + ec.message());
    }
  }
  got = std::min(into.size(), ahead_end_ - ahead_at_);
  std::memcpy(into.data(), ahead_.get() + ahead_at_, got);
  ahead_at_ += got;
  // While an answer streams, the next bytes are read as these are worked on.
  if (ahead_at_ == ahead_end_ && answer_ == Answer::kStreaming && !pieces_->is_done()) ReadAhead();
  return Status::Ok();
}

void Server::Impl::Accept() {
  net::io_context& context = *contexts[next_context++ % contexts.size()];
  // The connection's executor is its context's own, no strand: one thread
  // runs each context, so its handlers never run at once, and a strand
  // would only add a lock and a shared state to every operation.
  acceptor.async_accept(context, [this](ErrorCode ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {  // out of descriptors, most likely: wait for some to close
      pause.expires_after(kAcceptPause);
      pause.async_wait([this](ErrorCode) {
        if (acceptor.is_open()) Accept();
      });
      return;
    }
    Admit(std::move(socket));
    Accept();
  });
}

void Server::Impl::Sweep() {
  const Clock::rep now = Clock::now().time_since_epoch().count();
  std::vector<std::shared_ptr<Connection>> late;
  {
    std::lock_guard lock(mu);
    for (Connection* s : sessions) {
      if (s->deadline_ticks.load(std::memory_order_relaxed) > now) continue;
      if (auto held = s->weak_from_this().lock()) late.push_back(std::move(held));
    }
  }
  for (auto& s : late) s->Expire();
  sweep.expires_after(kSweep);
  sweep.async_wait([this](ErrorCode ec) {
    if (!ec) Sweep();
  });
}

void Server::Impl::Admit(tcp::socket socket) {
  std::shared_ptr<Connection> victim;
  bool sessions_full = false;
  {
    std::lock_guard lock(mu);
    if (stopping) return;
    sessions_full = sessions.size() >= options.limits.connections;
    if (sessions_full) {
      if (options.evict_when_full) {
        for (Phase phase : {Phase::kLingering, Phase::kIdle, Phase::kReading}) {
          for (auto it = sessions.begin(); it != sessions.end() && !victim; ++it) {
            if ((*it)->phase.load() != phase) continue;
            victim = (*it)->weak_from_this().lock();
            if (victim) {
              sessions.erase(it);
              victim->listed = false;
              break;
            }
          }
          if (victim) break;
        }
      }
    }
  }
  if (!victim && sessions_full) {  // the socket closes
    TellClosed(RefusalReason::kConnections, "Too many connections are open.", Clock::now());
    return;
  }
  if (victim) victim->Cut();
  // A streamed answer goes out in several writes (its head, then each
  // chunk): unheld by Nagle's wait for the last one's acknowledgement,
  // which a client delaying it (40 ms) would make every small batch wait.
  ErrorCode ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  const auto executor = socket.get_executor();
  std::shared_ptr<Connection> session;
  if (tls) {
    session = std::make_shared<Session<net::ssl::stream<tcp::socket>>>(*this, std::move(socket), *tls);
  } else {
    session = std::make_shared<Session<tcp::socket>>(*this, std::move(socket));
  }
  {
    std::lock_guard lock(mu);
    session->entry = sessions.insert(sessions.end(), session.get());
    session->listed = true;
  }
  net::post(executor, [session] { session->Start(); });
}


void Server::Impl::Dispatch(std::shared_ptr<Connection> connection) {
  std::lock_guard lock(jobs_mu);
  jobs.push_back(std::move(connection));
  jobs_cv.notify_one();
}

void Server::Impl::Work() {
  for (;;) {
    std::shared_ptr<Connection> session;
    {
      std::unique_lock lock(jobs_mu);
      jobs_cv.wait(lock, [&] { return workers_end || !jobs.empty(); });
      if (jobs.empty()) return;
      session = std::move(jobs.front());
      jobs.pop_front();
    }
    session->RunHandler();
  }
}

void Server::Impl::Forget(Connection* connection) {
  std::lock_guard lock(mu);
  if (connection->listed) sessions.erase(connection->entry);
  cv.notify_all();
}

void Server::Impl::AnswerBegun() { ++in_flight_slots[ThreadSlot(kInFlightSlots)].n; }

void Server::Impl::TellClosed(RefusalReason reason, const char* why, Clock::time_point began) {
  if (!options.refusal) return;
  std::string unused_type;
  std::string unused_body;
  options.refusal({reason, 0, why, {}, {}, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began)},
                  unused_type, unused_body);
}

std::string_view RefusalReasonName(RefusalReason reason) {
  return kRefusalReasonNames[static_cast<std::size_t>(reason)];
}

void Server::Impl::AnswerEnded() {
  --in_flight_slots[ThreadSlot(kInFlightSlots)].n;
  if (stopping.load()) {
    std::lock_guard lock(mu);
    cv.notify_all();
  }
}

Status Server::Start(const Options& options, Handler handler, StreamPredicate streams,
                     std::unique_ptr<Server>& server) {
  if (options.io_threads < 1 || options.workers < 1) return Status::Error("the server needs a thread of each kind");
  if (options.port < 0 || options.port > 65535)
    return Status::Error("the port must be 0 (any free port) or 1 to 65535");
  ErrorCode ec;
  const net::ip::address address = net::ip::make_address(options.address, ec);
  if (ec) return Status::Error("\"" + options.address + "\" is not an IP address");
  auto impl = std::make_unique<Impl>(options, std::move(handler), std::move(streams));
  if (!options.tls_certificate_file.empty() || !options.tls_key_file.empty()) {
    if (Status tls = LoadTls(options, impl->tls); !tls.ok()) return tls;
  }
  const tcp::endpoint endpoint(address, static_cast<std::uint16_t>(options.port));
  const std::string where = options.address + ":" + std::to_string(options.port);
  // Only SO_REUSEADDR: SO_REUSEPORT would let a second server bind the same
  // port and share its requests.
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return Status::Error(options.port == 0 ? "could not listen on " + options.address
                                           : "could not listen on " + where + " (is the port in use?)");
  }
  impl->port = impl->acceptor.local_endpoint().port();
  for (auto& context : impl->contexts) impl->work.emplace_back(context->get_executor());
  Impl& i = *impl;
  net::post(i.acceptor.get_executor(), [&i] {
    i.Accept();
    i.Sweep();
  });
  for (auto& context : i.contexts) i.io_threads.emplace_back([c = context.get()] { c->run(); });
  for (std::size_t n = 0; n < options.workers; ++n) i.workers.emplace_back([&i] { i.Work(); });
  server.reset(new Server(std::move(impl)));
  return Status::Ok();
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(std::chrono::milliseconds(0)); }

int Server::port() const { return impl_->port; }

std::size_t Server::open_connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sessions.size();
}

std::size_t Server::requests_in_flight() const {
  const std::int64_t n = impl_->InFlight();  // below 0 for a moment, when read while a count moves
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

namespace {

// Every session listed, held while something is done to each.
std::vector<std::shared_ptr<Connection>> Listed(Server::Impl& impl) {
  std::vector<std::shared_ptr<Connection>> all;
  std::lock_guard lock(impl.mu);
  for (Connection* s : impl.sessions)
    if (auto held = s->weak_from_this().lock()) all.push_back(std::move(held));
  return all;
}

}  // namespace

void Server::Stop(std::chrono::milliseconds grace) {
  Impl& i = *impl_;
  {
    std::lock_guard lock(i.mu);
    if (i.stopped) return;
    i.stopped = true;
    i.stopping = true;
  }
  {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
    net::post(i.acceptor.get_executor(), [&] {
      ErrorCode ignored;
      i.acceptor.close(ignored);
      i.pause.cancel();
      std::lock_guard lock(mu);
      closed = true;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return closed; });
  }
  for (auto& s : Listed(i)) s->Drain();
  {
    std::unique_lock lock(i.mu);
    i.cv.wait_for(lock, grace, [&] { return i.InFlight() == 0; });
  }
  for (auto& s : Listed(i)) s->Cut();
  {
    std::lock_guard lock(i.jobs_mu);
    i.workers_end = true;
    i.jobs_cv.notify_all();
  }
  for (std::thread& t : i.workers) t.join();
  {
    std::unique_lock lock(i.mu);
    i.cv.wait_for(lock, kWindDown, [&] { return i.sessions.empty(); });
  }
  i.work.clear();
  for (auto& context : i.contexts) context->stop();
  for (std::thread& t : i.io_threads) t.join();
}

}  // namespace zk::http
