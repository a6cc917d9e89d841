#include "manager/platform/form_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <httplib.h>

#include "base/printable.h"

namespace zk::dialog {

// The HTTP library's routing and answers over requests the guard has read
// whole; the library never reads a socket itself.
class FormHttp final : public httplib::Server {
 public:
  // Answers the one request |stream| holds and says the connection closes.
  void Answer(httplib::Stream& stream) {
    bool closed = false;
    process_request(stream, /*close_connection=*/true, closed, {});
  }
};

namespace {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";

// Characters the page may see: printable ASCII; everything else is '?'.
std::string Printable(std::string_view bytes, bool keep_line_ends = false) {
  std::string out = PrintableCopy(bytes);
  if (keep_line_ends) {
    for (std::size_t i = 0; i < out.size(); ++i)
      if (bytes[i] == '\n' || bytes[i] == '\r') out[i] = bytes[i];
  }
  return out;
}

// Compares without stopping at the first difference, so the time taken
// does not tell how much of a guessed token was right.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

void Refuse(Response& res, int status, std::string_view why) {
  res.status = status;
  res.set_content(std::string(why) + "\n", kTextType);
}

void ReplyJson(Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), kJsonType);
}

Json Problem(std::string_view field, std::string_view message) {
  return Json{{"field", field}, {"message", message}};
}

Json Problems(std::string_view message) { return Json{{"problems", Json::array({Problem("", message)})}}; }

void AddressOf(const sockaddr_in& address, std::string& ip, int& port) {
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(address.sin_port);
}

// One whole request, read from memory, and its answer, written to the
// connection's (non-blocking) socket.
class RequestStream final : public httplib::Stream {
 public:
  RequestStream(int socket, std::string request) : socket_(socket), request_(std::move(request)) {}

  bool is_readable() const override { return read_ < request_.size(); }
  bool is_writable() const override {
    pollfd p{socket_, POLLOUT, 0};
    return ::poll(&p, 1, static_cast<int>(kWriteTimeout.count())) > 0 && (p.revents & POLLOUT) != 0;
  }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, request_.size() - read_);
    std::memcpy(ptr, request_.data() + read_, n);
    read_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
    for (;;) {
      const ssize_t n = ::send(socket_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      pollfd p{socket_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return -1;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) AddressOf(address, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) AddressOf(address, ip, port);
  }
  socket_t socket() const override { return socket_; }

 private:
  int socket_;
  std::string request_;
  std::size_t read_ = 0;
};

// A non-blocking socket listening on 127.0.0.1:<port> (0: any free port),
// into |listener|, and the port it got. Only SO_REUSEADDR: SO_REUSEPORT
// would let a second server bind the same port and share its requests.
Status Listen(int port, int& listener, int& bound_port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::Error("could not listen on 127.0.0.1");
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return Status::Error(port == 0 ? "could not listen on 127.0.0.1"
                                   : "could not listen on 127.0.0.1:" + std::to_string(port) +
                                         " (is the port in use?)");
  }
  listener = fd;
  bound_port = ntohs(address.sin_port);
  return Status::Ok();
}

}  // namespace

std::string MakeToken() {
  unsigned char bytes[kTokenBytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

FormServer::FormServer(Screenset screenset, const ServerOptions& options)
    : screenset_(std::move(screenset)), options_(options), info_(Json::object()) {
  for (const auto& [key, value] : options_.info) info_[Printable(key)] = Printable(value);
}

Status FormServer::Start(Screenset screenset, const ServerOptions& options, std::unique_ptr<FormServer>& server) {
  if (options.port < 0 || options.port > 65535)
    return Status::Error("the port must be 0 (any free port) or 1 to 65535");
  std::unique_ptr<FormServer> s(new FormServer(std::move(screenset), options));
  s->token_ = MakeToken();
  if (s->token_.empty()) return Status::Error("the system gave no random bytes for the form's token");
  int listener = -1;
  if (Status listening = Listen(options.port, listener, s->port_); !listening.ok()) return listening;
  s->prefix_ = "/" + s->token_;
  s->host_ = "127.0.0.1:" + std::to_string(s->port_);
  s->origin_ = "http://" + s->host_;
  s->url_ = s->origin_ + s->prefix_ + "/";
  s->http_ = std::make_unique<FormHttp>();
  s->http_->set_payload_max_length(kMaxBodyBytes);
  s->Route();
  for (std::size_t i = 0; i < kServerThreads; ++i) s->workers_.emplace_back([self = s.get()] { self->Work(); });
  {
    // Set under the lock the first request waits for, so the workers see it.
    std::lock_guard lock(s->jobs_mu_);
    s->guard_ = std::make_unique<RequestGuard>(listener, [self = s.get()](int socket, std::string request) {
      std::lock_guard job_lock(self->jobs_mu_);
      self->jobs_.push_back(Job{socket, std::move(request)});
      self->jobs_cv_.notify_one();
    });
  }
  server = std::move(s);
  return Status::Ok();
}

FormServer::~FormServer() {
  // Whatever connections are open, this returns at once: the guard drops
  // every request it is reading, waiting events are told the run ended,
  // and answers still being written are cut off.
  End();
  if (guard_) guard_->Stop();
  {
    std::unique_lock lock(jobs_mu_);
    stopping_ = true;
    for (const Job& job : jobs_) ::close(job.socket);
    jobs_.clear();
    jobs_cv_.notify_all();
    // The answers being written (an event's "ended" among them) get a moment
    // to go out; then they are cut off.
    jobs_cv_.wait_for(lock, kStopGrace, [&] { return answering_.empty(); });
    for (int socket : answering_) ::shutdown(socket, SHUT_RDWR);
  }
  for (std::thread& worker : workers_) worker.join();
}

void FormServer::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobs_mu_);
      jobs_cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      answering_.push_back(job.socket);
    }
    {
      RequestStream stream(job.socket, std::move(job.request));
      http_->Answer(stream);
    }
    guard_->Release(job.socket);
    std::lock_guard lock(jobs_mu_);
    std::erase(answering_, job.socket);
    jobs_cv_.notify_all();
  }
}

void FormServer::End() {
  std::lock_guard lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

void FormServer::PublishDocument(std::string_view title, std::string_view text) {
  std::lock_guard lock(mu_);
  document_title_ = Printable(title.substr(0, 200));
  document_text_ = Printable(text.substr(0, kMaxDocumentBytes), /*keep_line_ends=*/true);
  ++document_seq_;
}

void FormServer::PublishOutcome(const EventOutcome& outcome) {
  std::lock_guard lock(mu_);
  KeptOutcome kept{.id = ++outcome_ids_, .seq = seq_, .outcome = outcome};
  kept.outcome.event = Printable(outcome.event.substr(0, 40));
  kept.outcome.at = Printable(outcome.at.substr(0, 40));
  kept.outcome.text = Printable(outcome.text.substr(0, 400));
  if (kept.outcome.ok) last_success_id_ = kept.id;
  if (kept.outcome.message) message_outcome_ = kept;
  if (kept.outcome.document) {
    document_outcome_ = kept;
    document_superseded_ = false;
  } else if (document_outcome_.id != 0 && kept.outcome.event == document_outcome_.outcome.event) {
    document_superseded_ = true;  // a later event of the same kind made none
  }
  outcomes_.push_back(std::move(kept));
  if (outcomes_.size() > kOutcomesKept) outcomes_.erase(outcomes_.begin());
}

bool FormServer::Exchange(std::span<char> block) {
  std::unique_lock lock(mu_);
  if (ended_ || block.size() != screenset_.data_block_size) return false;
  block_.assign(block.begin(), block.end());
  ++seq_;
  waiting_ = true;
  event_ready_ = false;
  cv_.notify_all();
  cv_.wait(lock, [&] { return event_ready_ || ended_; });
  waiting_ = false;
  if (!event_ready_) return false;
  event_ready_ = false;

  // Only what the user chose and typed goes back into the program's block.
  auto copy_back = [&](const FieldDef& f) {
    std::memcpy(block.data() + f.offset, block_.data() + f.offset, f.width);
  };
  copy_back(screenset_.event_field);
  for (const FieldDef& f : screenset_.fields)
    if (f.typed) copy_back(f);
  return true;
}

Json FormServer::StateValue() const {
  Json fields = Json::object();
  if (!block_.empty()) {
    for (const FieldDef& f : screenset_.fields) {
      fields[f.name] = Printable(std::string_view(block_.data() + f.offset, f.width));
    }
  }
  const auto outcome_json = [](const KeptOutcome& k) {
    if (k.id == 0) return Json(nullptr);
    return Json{{"id", k.id},           {"block_seq", k.seq},   {"event", k.outcome.event},
                {"at", k.outcome.at},   {"ok", k.outcome.ok}, {"text", k.outcome.text},
                {"message", k.outcome.message}, {"document", k.outcome.document}};
  };
  Json outcomes = Json::array();
  for (const KeptOutcome& k : outcomes_) outcomes.push_back(outcome_json(k));
  Json message_from = outcome_json(message_outcome_);
  if (!message_from.is_null()) message_from["later_success"] = last_success_id_ > message_outcome_.id;
  Json document_from = outcome_json(document_outcome_);
  if (!document_from.is_null()) document_from["latest"] = !document_superseded_;
  return Json{{"seq", seq_},
              {"waiting", waiting_},
              {"ended", ended_},
              {"fields", fields},
              {"info", info_},
              {"document_seq", document_seq_},
              {"outcomes", outcomes},
              {"message_from", message_from},
              {"document_from", document_from}};
}

void FormServer::Route() {
  httplib::Server& http = *http_;
  http.set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
       "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
  });
  http.set_pre_routing_handler([this](const Request& req, Response& res) {
    return Admit(req, res) ? HandlerResponse::Unhandled : HandlerResponse::Handled;
  });
  http.set_error_handler([](const Request&, Response& res) {
    if (res.body.empty()) {
      res.set_content(res.status == 404 ? std::string("Not found.\n")
                                        : "The request was refused (" + std::to_string(res.status) + ").\n",
                      kTextType);
    }
  });
  http.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    Refuse(res, 500, "The form server could not answer this request.");
  });

  const std::string& base = prefix_;
  http.Get(base + "/", [this](const Request&, Response& res) { ServePage(res); });
  http.Get(base + "/api/screenset", [this](const Request&, Response& res) { ServeScreenset(res); });
  http.Get(base + "/api/state", [this](const Request&, Response& res) { ServeState(res); });
  http.Get(base + "/api/document", [this](const Request&, Response& res) { ServeDocument(res); });
  http.Get(base + R"(/([A-Za-z0-9_][A-Za-z0-9_.-]*))",
           [this](const Request& req, Response& res) { ServeAsset(req.matches[1].str(), res); });
  http.Post(base + "/api/event", [this](const Request& req, Response& res) { TakeEvent(req.body, res); });
}

bool FormServer::Admit(const Request& req, Response& res) const {
  // Sizes and lengths were judged by the guard before the request came here.
  // One Host, the printed one: a second Host could name another site to
  // whatever reads the last one.
  if (req.get_header_value_count("Host") > 1) {
    Refuse(res, 400, "A request names exactly one host.");
    return false;
  }
  if (req.get_header_value("Host") != host_) {
    Refuse(res, 421, "This form answers only at " + origin_ + ".");
    return false;
  }
  const std::string_view path = req.path;
  const bool has_token = path.size() >= prefix_.size() && SameSecret(path.substr(0, prefix_.size()), prefix_) &&
                         (path.size() == prefix_.size() || path[prefix_.size()] == '/');
  if (!has_token) {
    Refuse(res, 403, "Forbidden: open the address the program printed.");
    return false;
  }
  if (path.size() == prefix_.size()) {
    res.status = 303;
    res.set_header("Location", prefix_ + "/");
    return false;
  }
  if (req.method == "POST") {
    const std::string type = req.get_header_value("Content-Type");
    const std::string origin = req.get_header_value("Origin");
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (type.rfind("application/json", 0) != 0 || (!origin.empty() && origin != origin_) ||
        (!site.empty() && site != "same-origin")) {
      Refuse(res, 403, "Forbidden: events come only from the form's own page.");
      return false;
    }
  } else if (req.method != "GET" && req.method != "HEAD") {
    Refuse(res, 405, "Method not allowed.");
    return false;
  }
  return true;
}

void FormServer::ServePage(Response& res) const {
  res.set_content(screenset_.page.body, screenset_.page.content_type);
}

void FormServer::ServeScreenset(Response& res) const { res.set_content(screenset_.definition, kJsonType); }

void FormServer::ServeState(Response& res) const {
  std::lock_guard lock(mu_);
  ReplyJson(res, 200, StateValue());
}

void FormServer::ServeDocument(Response& res) const {
  std::lock_guard lock(mu_);
  ReplyJson(res, 200, Json{{"seq", document_seq_}, {"title", document_title_}, {"text", document_text_}});
}

void FormServer::ServeAsset(const std::string& name, Response& res) const {
  const Asset* asset = screenset_.FindAsset(name);
  if (asset == nullptr) {
    Refuse(res, 404, "Not found.");
    return;
  }
  res.set_content(asset->body, asset->content_type);
}

namespace {

// What the page posts with an event.
struct EventRequest {
  std::uint64_t seq = 0;  // the block the event was chosen on
  std::string event;
  Json fields;            // an object of typed values, or null: none
};

Status ReadEventRequest(const std::string& request_body, EventRequest& request) {
  Json body = Json::parse(request_body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return Status::Error("the request is not a JSON object");
  auto seq = body.find("seq");
  auto event = body.find("event");
  auto fields = body.find("fields");
  if (seq == body.end() || !seq->is_number_unsigned() || event == body.end() || !event->is_string() ||
      (fields != body.end() && !fields->is_object()))
    return Status::Error("the request needs seq, event and fields");
  request.seq = seq->get<std::uint64_t>();
  request.event = event->get<std::string>();
  if (fields != body.end()) request.fields = std::move(*fields);
  return Status::Ok();
}

}  // namespace

Json FormServer::TypedFieldProblems(const Json& fields, std::vector<char>& next) const {
  Json problems = Json::array();
  for (const auto& [name, value] : fields.items()) {
    const FieldDef* f = screenset_.FindField(name);
    if (f == nullptr || !f->typed) {
      problems.push_back(Problem(Printable(name.substr(0, 40)), "the form has no such field to type into"));
      continue;
    }
    if (!value.is_string()) {
      problems.push_back(Problem(f->name, "the value is not text"));
      continue;
    }
    const std::string& typed = value.get_ref<const std::string&>();
    const Status accepted =
        AcceptTyped(f->picture, typed, f->choices, std::span<char>(next.data() + f->offset, f->width));
    if (!accepted.ok()) problems.push_back(Problem(f->name, accepted.reason()));
  }
  return problems;
}

void FormServer::HandOverEvent(const EventDef& def, std::vector<char> next, std::unique_lock<std::mutex>& lock,
                               Response& res) {
  block_ = std::move(next);
  char* event_field = block_.data() + screenset_.event_field.offset;
  std::memset(event_field, ' ', screenset_.event_field.width);
  std::memcpy(event_field, def.name.data(), def.name.size());
  const std::uint64_t answered = seq_;
  event_ready_ = true;
  waiting_ = false;
  cv_.notify_all();

  cv_.wait_for(lock, options_.reply_wait, [&] { return ended_ || (waiting_ && seq_ > answered); });
  if (!ended_ && !waiting_) {
    ReplyJson(res, 202, Json{{"pending", true}});
    return;
  }
  ReplyJson(res, 200, StateValue());
}

void FormServer::TakeEvent(const std::string& request_body, Response& res) {
  EventRequest request;
  if (Status read = ReadEventRequest(request_body, request); !read.ok()) {
    ReplyJson(res, 400, Problems(read.reason()));
    return;
  }

  std::unique_lock lock(mu_);
  if (ended_) {
    ReplyJson(res, 410, Json{{"ended", true}});
    return;
  }
  if (!waiting_ || request.seq != seq_) {
    // The program is busy with an earlier event, or the page shows an
    // older state than the program's: nothing is taken.
    Json reply = Problems(waiting_ ? "the form was out of date; it has been refreshed and nothing was sent"
                                   : "the program is still busy with the previous event; try again");
    reply["state"] = StateValue();
    ReplyJson(res, 409, reply);
    return;
  }
  const EventDef* def = screenset_.FindEvent(request.event);
  if (def == nullptr) {
    ReplyJson(res, 422, Problems("the form has no such event"));
    return;
  }

  std::vector<char> next = block_;
  if (def->takes_fields && request.fields.is_object()) {
    const Json problems = TypedFieldProblems(request.fields, next);
    if (!problems.empty()) {
      ReplyJson(res, 422, Json{{"problems", problems}});
      return;
    }
  }
  HandOverEvent(*def, std::move(next), lock, res);
}

}  // namespace zk::dialog
