#include "manager/platform/form_server.h"

#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace zk::dialog {
namespace {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";

// Characters the page may see: printable ASCII; everything else is '?'.
std::string Printable(std::string_view bytes, bool keep_line_ends = false) {
  std::string out(bytes);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    const bool line_end = keep_line_ends && (c == '\n' || c == '\r');
    if ((u < 0x20 || u > 0x7e) && !line_end) c = '?';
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

// A Content-Length of digits only, at most kMaxBodyBytes.
bool DeclaredLengthFits(std::string_view text) {
  if (text.empty() || text.size() > 9) return false;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n <= kMaxBodyBytes;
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
    : screenset_(std::move(screenset)), options_(options) {}

std::unique_ptr<FormServer> FormServer::Start(Screenset screenset, const ServerOptions& options,
                                              std::string& problem) {
  std::unique_ptr<FormServer> server(new FormServer(std::move(screenset), options));
  server->token_ = MakeToken();
  if (server->token_.empty()) {
    problem = "the system gave no random bytes for the form's token";
    return nullptr;
  }
  server->prefix_ = "/" + server->token_;
  server->http_ = std::make_unique<httplib::Server>();
  httplib::Server& http = *server->http_;
  http.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  http.set_payload_max_length(kMaxBodyBytes);
  http.set_keep_alive_max_count(20);
  http.set_keep_alive_timeout(1);
  http.set_read_timeout(5, 0);
  http.set_write_timeout(5, 0);
  // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which
  // would let a second server bind the same port and share its requests.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  if (options.port < 0 || options.port > 65535) {
    problem = "the port must be 0 (any free port) or 1 to 65535";
    return nullptr;
  }
  if (options.port == 0) {
    server->port_ = http.bind_to_any_port("127.0.0.1");
    if (server->port_ <= 0) {
      problem = "could not listen on 127.0.0.1";
      return nullptr;
    }
  } else {
    if (!http.bind_to_port("127.0.0.1", options.port)) {
      problem = "could not listen on 127.0.0.1:" + std::to_string(options.port) +
                " (is the port in use?)";
      return nullptr;
    }
    server->port_ = options.port;
  }
  server->host_ = "127.0.0.1:" + std::to_string(server->port_);
  server->origin_ = "http://" + server->host_;
  server->url_ = server->origin_ + server->prefix_ + "/";
  server->Route();
  server->listener_ = std::thread([&http] { http.listen_after_bind(); });
  return server;
}

FormServer::~FormServer() {
  End();
  if (http_) http_->stop();
  if (listener_.joinable()) listener_.join();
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
  if (kept.outcome.document) document_outcome_ = kept;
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

std::string FormServer::StateJson() const {
  Json fields = Json::object();
  if (!block_.empty()) {
    for (const FieldDef& f : screenset_.fields) {
      fields[f.name] = Printable(std::string_view(block_.data() + f.offset, f.width));
    }
  }
  Json info = Json::object();
  for (const auto& [key, value] : options_.info) info[Printable(key)] = Printable(value);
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
  if (!document_from.is_null()) {
    // The document is the latest of its kind unless a later event of the
    // same kind made none (a PRINT that could not open the file).
    bool latest = true;
    for (const KeptOutcome& k : outcomes_)
      if (k.id > document_outcome_.id && k.outcome.event == document_outcome_.outcome.event) latest = false;
    document_from["latest"] = latest;
  }
  const Json state{{"seq", seq_},          {"waiting", waiting_},
                   {"ended", ended_},      {"fields", fields},
                   {"info", info},         {"document_seq", document_seq_},
                   {"outcomes", outcomes}, {"message_from", message_from},
                   {"document_from", document_from}};
  return state.dump();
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
    // A body is refused on its declared size before it is read: read first,
    // a declared length that never arrives would hold a server thread until
    // the read timeout. The page never sends a chunked body.
    if (req.has_header("Transfer-Encoding")) {
      Refuse(res, 411, "A body needs a Content-Length.");
      res.set_header("Connection", "close");
      return HandlerResponse::Handled;
    }
    if (req.has_header("Content-Length") && !DeclaredLengthFits(req.get_header_value("Content-Length"))) {
      Refuse(res, 413, "The request is too large.");
      res.set_header("Connection", "close");
      return HandlerResponse::Handled;
    }
    // One Host, the printed one: a second Host could name another site to
    // whatever reads the last one.
    if (req.get_header_value_count("Host") > 1) {
      Refuse(res, 400, "A request names exactly one host.");
      res.set_header("Connection", "close");
      return HandlerResponse::Handled;
    }
    if (req.get_header_value("Host") != host_) {
      Refuse(res, 421, "This form answers only at " + origin_ + ".");
      return HandlerResponse::Handled;
    }
    const std::string_view path = req.path;
    const bool has_token = path.size() >= prefix_.size() &&
                           SameSecret(path.substr(0, prefix_.size()), prefix_) &&
                           (path.size() == prefix_.size() || path[prefix_.size()] == '/');
    if (!has_token) {
      Refuse(res, 403, "Forbidden: open the address the program printed.");
      return HandlerResponse::Handled;
    }
    if (path.size() == prefix_.size()) {
      res.status = 303;
      res.set_header("Location", prefix_ + "/");
      return HandlerResponse::Handled;
    }
    if (req.method == "POST") {
      const std::string type = req.get_header_value("Content-Type");
      const std::string origin = req.get_header_value("Origin");
      const std::string site = req.get_header_value("Sec-Fetch-Site");
      if (type.rfind("application/json", 0) != 0 || (!origin.empty() && origin != origin_) ||
          (!site.empty() && site != "same-origin")) {
        Refuse(res, 403, "Forbidden: events come only from the form's own page.");
        return HandlerResponse::Handled;
      }
    } else if (req.method != "GET" && req.method != "HEAD") {
      Refuse(res, 405, "Method not allowed.");
      return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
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

  const std::string base = prefix_;
  http.Get(base + "/", [this](const Request&, Response& res) {
    res.set_content(screenset_.page.body, screenset_.page.content_type);
  });
  http.Get(base + "/api/screenset", [this](const Request&, Response& res) {
    res.set_content(screenset_.definition, kJsonType);
  });
  http.Get(base + "/api/state", [this](const Request&, Response& res) {
    std::lock_guard lock(mu_);
    res.set_content(StateJson(), kJsonType);
  });
  http.Get(base + "/api/document", [this](const Request&, Response& res) {
    std::lock_guard lock(mu_);
    const Json doc{{"seq", document_seq_}, {"title", document_title_}, {"text", document_text_}};
    res.set_content(doc.dump(), kJsonType);
  });
  http.Get(base + R"(/([A-Za-z0-9_][A-Za-z0-9_.-]*))", [this](const Request& req, Response& res) {
    const Asset* asset = screenset_.FindAsset(req.matches[1].str());
    if (asset == nullptr) {
      Refuse(res, 404, "Not found.");
      return;
    }
    res.set_content(asset->body, asset->content_type);
  });

  http.Post(base + "/api/event", [this](const Request& req, Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      ReplyJson(res, 400, Json{{"problems", Json::array({Problem("", "the request is not a JSON object")})}});
      return;
    }
    auto seq = body.find("seq");
    auto event = body.find("event");
    auto fields = body.find("fields");
    if (seq == body.end() || !seq->is_number_unsigned() || event == body.end() ||
        !event->is_string() || (fields != body.end() && !fields->is_object())) {
      ReplyJson(res, 400, Json{{"problems", Json::array({Problem("", "the request needs seq, event and fields")})}});
      return;
    }

    std::unique_lock lock(mu_);
    if (ended_) {
      ReplyJson(res, 410, Json{{"ended", true}});
      return;
    }
    if (!waiting_ || seq->get<std::uint64_t>() != seq_) {
      // The program is busy with an earlier event, or the page shows an
      // older state than the program's: nothing is taken.
      ReplyJson(res, 409, Json{{"problems", Json::array({Problem("", waiting_
          ? "the form was out of date; it has been refreshed and nothing was sent"
          : "the program is still busy with the previous event; try again")})},
                               {"state", Json::parse(StateJson())}});
      return;
    }
    const EventDef* def = screenset_.FindEvent(event->get<std::string>());
    if (def == nullptr) {
      ReplyJson(res, 422, Json{{"problems", Json::array({Problem("", "the form has no such event")})}});
      return;
    }

    std::vector<char> next = block_;
    Json problems = Json::array();
    if (def->takes_fields && fields != body.end()) {
      for (const auto& [name, value] : fields->items()) {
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
        std::string why = AcceptTyped(f->picture, typed, f->choices,
                                      std::span<char>(next.data() + f->offset, f->width));
        if (!why.empty()) problems.push_back(Problem(f->name, why));
      }
    }
    if (!problems.empty()) {
      ReplyJson(res, 422, Json{{"problems", problems}});
      return;
    }

    block_ = std::move(next);
    char* event_field = block_.data() + screenset_.event_field.offset;
    std::memset(event_field, ' ', screenset_.event_field.width);
    std::memcpy(event_field, def->name.data(), def->name.size());
    const std::uint64_t answered = seq_;
    event_ready_ = true;
    waiting_ = false;
    cv_.notify_all();

    cv_.wait_for(lock, options_.reply_wait, [&] { return ended_ || (waiting_ && seq_ > answered); });
    if (!ended_ && !waiting_) {
      ReplyJson(res, 202, Json{{"pending", true}});
      return;
    }
    res.set_content(StateJson(), kJsonType);
  });
}

}  // namespace zk::dialog
