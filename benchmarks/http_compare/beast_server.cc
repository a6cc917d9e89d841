// The comparison endpoint on Boost.Beast. By default each thread runs an
// io_context of its own with its own listening socket (SO_REUSEPORT, the
// kernel spreads the connections); with --shared-io every thread runs one
// io_context and one acceptor. Each thread prices through a pricer handle
// of its own. With --service (when the service is built) every request
// goes to zkpps-serve's own handler (serve/service.h) instead, called on
// the thread that read the request, its body read whole first: the
// service's routes without the HTTP layer's hand-offs between threads
// (requests that stream their body are answered 501). Runs until SIGINT
// or SIGTERM.
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "benchmarks/http_compare/compare_endpoint.h"
#ifdef ZK_COMPARE_WITH_SERVICE
#include <charconv>
#include <span>

#include "http/server.h"
#include "serve/service.h"
#endif

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

#ifdef ZK_COMPARE_WITH_SERVICE
// Serves HTTP/1.1 pricing requests on loopback with asynchronous Beast sessions. Accept hands each
// new socket to a Session, which reads a whole request, answers it from the fixed routes or
// through g_service, writes the response and then reads again or closes. A Session has no other
// owner than its pending handler, which holds a shared_ptr to it. main sets g_service before any
// thread starts and leaves it null without --service, and Session::OnRead picks the path by that.
zk::serve::Service* g_service = nullptr;

// A request read whole by Beast, as the service's handler sees one.
class WholeExchange final : public zk::http::Request, public zk::http::Exchange {
 public:
  // Keeps references only, so the request and response must outlive the exchange; Serve creates it
  // on the stack for one Handle call.
  WholeExchange(const http::request<http::string_body>& req, http::response<http::string_body>& res)
      : req_(req), res_(res) {}
  std::string_view method() const override { return req_.method_string(); }
  std::string_view target() const override { return req_.target(); }
  std::string_view field(std::string_view name) const override { return req_[name]; }
  std::size_t field_count(std::string_view name) const override { return req_.count(name); }
  bool content_length(std::uint64_t& bytes) const override {
    const std::string_view v = req_[http::field::content_length];
    // A missing field, a value that does not start with a digit, or one too large for 64 bits
    // gives false.
    return !v.empty() && std::from_chars(v.data(), v.data() + v.size(), bytes).ec == std::errc();
  }
  const zk::http::Request& request() const override { return *this; }
  std::string_view body() const override { return req_.body(); }
  zk::Status ReadBody(std::span<char>, std::size_t& got) override {
    // Zero bytes with an Ok status means the end of the body: Beast has already read all of it,
    // and body() returns it.
    got = 0;
    return zk::Status::Ok();
  }
  zk::Status Respond(int status, std::span<const zk::http::Field> fields, std::string_view body) override {
    res_.result(static_cast<unsigned>(status));
    // set replaces a field of the same name, so a name given twice keeps its last value. Nothing
    // is sent here; Serve writes the response after Handle returns.
    for (const zk::http::Field& f : fields) res_.set(f.name, f.value);
    res_.body().assign(body.data(), body.size());
    answered_ = true;
    return zk::Status::Ok();
  }
  zk::Status BeginStream(int, std::span<const zk::http::Field>) override {
    return zk::Status::Error("no streamed answers here");
  }
  zk::Status WriteChunk(std::string_view) override { return zk::Status::Error("no streamed answers here"); }
  zk::Status EndStream() override { return zk::Status::Error("no streamed answers here"); }
  // Only records the wish; Serve combines it with the client's keep-alive and the socket is closed
  // after the write.
  void Close() override { close_ = true; }
  bool answered() const { return answered_; }
  bool close() const { return close_; }

 private:
  const http::request<http::string_body>& req_;
  http::response<http::string_body>& res_;
  bool answered_ = false, close_ = false;
};
#endif

// One connection: reads a request, answers it, and reads the next one on
// the same buffer while the client keeps the connection.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket socket) : socket_(std::move(socket)) {}

  void Read() {
    // A Beast parser handles one message, so each request needs a new one. Bytes already received
    // of a following request stay in buffer_. This also ends the life of the previous request,
    // which OnRead and Serve use by reference.
    parser_.emplace();
    parser_->header_limit(zk::http_compare::kHeaderLimitBytes);
    parser_->body_limit(zk::http_compare::kBodyLimitBytes * 8);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

 private:
  void OnRead(beast::error_code ec) {
    // The rest of the oversized body is still unread on the connection, so it cannot be reused for
    // another request.
    if (ec == http::error::body_limit) return Answer(http::status::payload_too_large, "too large\n", false);
    // Also the normal end, when the client closes between requests.
    if (ec) return Close();
    const auto& req = parser_->get();
#ifdef ZK_COMPARE_WITH_SERVICE
    if (g_service != nullptr) return Serve(req);
#endif
    using zk::http_compare::Route;
    switch (zk::http_compare::RouteOf(req.method_string(), req.target())) {
      case Route::kHealth: return Answer(http::status::ok, zk::http_compare::kHealthBody, req.keep_alive());
      case Route::kUnknown: return Answer(http::status::not_found, "not found\n", req.keep_alive());
      case Route::kPrice: break;
    }
    // One byte more than the record, for the newline added below. The array has no terminating
    // null, so its length is passed explicitly, and Answer copies it before the asynchronous write
    // starts.
    char pps[ZK_PPS_RECORD_SIZE + 1];
    const int status = zk::http_compare::PriceBody(req.body(), pps);
    if (status != 200) return Answer(static_cast<http::status>(status), "not priced\n", req.keep_alive());
    pps[ZK_PPS_RECORD_SIZE] = '\n';
    Answer(http::status::ok, {pps, sizeof pps}, req.keep_alive());
  }

#ifdef ZK_COMPARE_WITH_SERVICE
  void Serve(const http::request<http::string_body>& req) {
    // The response object is reused for the whole connection; without the reset, fields set by the
    // previous answer would be sent again.
    res_ = {};
    res_.version(11);
    WholeExchange exchange(req, res_);
    // Asked before Handle, because ReadBody here never delivers any bytes.
    if (zk::serve::Service::Streams(exchange)) {
      return Answer(http::status::not_implemented, "streamed bodies are not served here\n", false);
    }
    g_service->Handle(exchange);
    if (!exchange.answered()) return Answer(http::status::internal_server_error, "no answer\n", false);
    res_.keep_alive(req.keep_alive() && !exchange.close());
    res_.prepare_payload();
    Write();
  }
#endif

  void Answer(http::status status, std::string_view body, bool keep_alive) {
    res_.result(status);
    res_.keep_alive(keep_alive);
    res_.set(http::field::content_type, "text/plain");
    res_.body().assign(body.data(), body.size());
    // Sets Content-Length from the body, so it has to follow the assignment of the body.
    res_.prepare_payload();
    Write();
  }

  void Write() {
    // The response must stay alive until the write completes, hence a member, with self holding
    // the session. Reading again only from this handler keeps one operation pending per session,
    // so its handlers never overlap even when several threads run one io_context.
    http::async_write(socket_, res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->res_.keep_alive()) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }

  tcp::socket socket_;
  // The argument is the most the buffer may grow to, matched to the header and body limits set in
  // Read.
  beast::flat_buffer buffer_{zk::http_compare::kHeaderLimitBytes + zk::http_compare::kBodyLimitBytes * 8};
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
};

void Accept(tcp::acceptor& acceptor) {
  // Captures the acceptor by reference, so it must outlive the pending accept; main keeps it in
  // acceptors. Each completion starts the next accept, also after a failed one, and only an
  // aborted operation ends the chain.
  acceptor.async_accept([&acceptor](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(std::move(socket))->Read();
    }
    Accept(acceptor);
  });
}

std::unique_ptr<tcp::acceptor> Listen(asio::io_context& io, unsigned port) {
  const tcp::endpoint at{asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)};
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  acceptor->open(at.protocol());
  acceptor->set_option(asio::socket_base::reuse_address(true));
  // Must be set on every socket before bind, or the second thread's bind to the same port would
  // fail.
  acceptor->set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
  acceptor->bind(at);
  acceptor->listen(4096);
  return acceptor;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = zk::http_compare::ParseOptions("beast_server", argc, argv, true);
#ifdef ZK_COMPARE_WITH_SERVICE
  if (options.service) {
    // Static because the service keeps using the pool through the plain pointer in its
    // configuration.
    static std::unique_ptr<zk::serve::PricerPool> pricers;
    if (zk::Status s = zk::serve::PricerPool::Open("", 1, pricers); !s.ok()) {
      std::fprintf(stderr, "beast_server: %s\n", s.reason().c_str());
      return 1;
    }
    if (zk::Status s = zk::serve::Service::BindCalculators(*pricers); !s.ok()) {
      std::fprintf(stderr, "beast_server: %s\n", s.reason().c_str());
      return 1;
    }
    zk::serve::ServiceConfig config;
    config.pricers = pricers.get();
    config.access_log_fd = -1;
    config.max_in_flight = 1u << 20;
    g_service = new zk::serve::Service(config);
    g_service->SetReady(true);
  }
#endif
  // With four threads this gives four contexts and four acceptors, or one of each with
  // --shared-io.
  const std::size_t contexts = options.shared_io ? 1 : options.threads;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  // Declared after ios so that it is destroyed first: an acceptor needs its io_context alive.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  try {
    for (std::size_t i = 0; i < contexts; ++i) {
      ios.push_back(std::make_unique<asio::io_context>(options.shared_io ? static_cast<int>(options.threads) : 1));
      acceptors.push_back(Listen(*ios.back(), options.port));
      Accept(*acceptors.back());
    }
  } catch (const boost::system::system_error& e) {
    std::fprintf(stderr, "beast_server: cannot listen on 127.0.0.1:%u: %s\n", options.port, e.what());
    return 1;
  }
  asio::signal_set signals(*ios.front(), SIGINT, SIGTERM);
  // The signal arrives on the first context, but every context has to be stopped, or the joins
  // below would wait forever.
  signals.async_wait([&ios](beast::error_code, int) {
    for (auto& io : ios) io->stop();
  });
  std::printf("beast_server: listening on 127.0.0.1:%u, %u threads, %s\n", options.port, options.threads,
              options.shared_io ? "one shared io_context" : "an io_context per thread");
  std::fflush(stdout);
  std::vector<std::thread> threads;
  // Starts at 1 because the main thread runs context 0 itself. With four contexts, threads 1 to 3
  // take contexts 1 to 3; with a shared one, t % 1 sends them all to context 0.
  for (unsigned t = 1; t < options.threads; ++t) threads.emplace_back([&ios, t, contexts] { ios[t % contexts]->run(); });
  ios.front()->run();
  for (auto& t : threads) t.join();
  return 0;
}
