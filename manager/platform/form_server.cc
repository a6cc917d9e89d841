/*
 * Serves one form to a local browser while the program's thread blocks in Exchange() until an
 * event comes back. Start() sets the address names and then opens serving_. Each request runs on a
 * worker through Answer, Admit and Route to a handler that fills a Reply, which Answer sends. A
 * POST goes on through TakeEvent and HandOverEvent, which write the chosen event into block_, wake
 * Exchange() and wait for the next block. mu_ guards the block, its flags and sequence number, and
 * the published texts; cv_ carries wake-ups in both directions.
 */
#include "manager/platform/form_server.h"

#include <sys/random.h>

#include <cstring>

#include "base/printable.h"
#include "http/server.h"

namespace zk::dialog {

// An answer being made: its status, body and type, and where a 303 sends.
struct FormServer::Reply {
  // Starts at success, so a handler that has an answer sets just the body and type.
  int status = 200;
  std::string body;
  std::string type;
  std::string location;
};

namespace {

using Json = nlohmann::json;
using Response = FormServer::Reply;

constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";

// Characters the page may see: printable ASCII; everything else is '?'.
std::string Printable(std::string_view bytes, bool keep_line_ends = false) {
  // Position i must mean the same character in both strings, so the loop below relies on
  // PrintableCopy giving one character for each byte.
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
  // Returning early shows no more than the length, which kTokenBytes fixes. Admit cuts the path to
  // the prefix's length first, so its two arguments are equally long.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Each differing bit is kept by the OR, so one mismatch anywhere leaves diff nonzero to the
    // end.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

void Refuse(Response& res, int status, std::string_view why) {
  res.status = status;
  res.body = std::string(why) + "\n";
  res.type = kTextType;
}

// dump() throws on a string that is not valid UTF-8, which Answer would turn into a 500. Text
// reduced to printable ASCII by Printable cannot cause that.
void ReplyJson(Response& res, int status, const Json& body) {
  res.status = status;
  res.body = body.dump();
  res.type = kJsonType;
}

// A name of the screenset's files: a letter, digit or '_', then also '.'
// and '-'.
bool IsAssetName(std::string_view name) {
  // The first character may not be '.' or '-', which rules out "..", and a '/' is refused at any
  // place: "form-1.css" passes, "../x" does not.
  if (name.empty() || name[0] == '.' || name[0] == '-') return false;
  for (char c : name) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!word && c != '.' && c != '-') return false;
  }
  return true;
}

// The HTTP layer's settings for the form: the limits above.
http::Options HttpOptions(int port) {
  http::Options o;
  o.address = "127.0.0.1";
  o.port = port;
  o.io_threads = 1;
  o.workers = kServerThreads;
  o.limits = {.header_bytes = kMaxHeadBytes,
              .header_lines = kMaxHeadLines,
              .target_bytes = kMaxRequestLineBytes,
              .field_line_bytes = kMaxHeaderLineBytes,
              .body_bytes = kMaxBodyBytes,
              .connections = kMaxConnections,
              .requests_per_connection = 1,
              .header_timeout = kRequestDeadline,
              .body_idle_timeout = kRequestDeadline,
              .write_timeout = kWriteTimeout,
              .linger = kLingerTime};
  o.evict_when_full = true;
  // The page never sends a chunked body; a length it cannot read is one
  // it does not take.
  o.chunked_bodies = false;
  o.bad_length_status = 413;
  // These go with the form's answers. no-referrer keeps the token, which is part of the address,
  // out of requests to other sites; no-store keeps claim data out of the browser's cache. The
  // policy has no 'unsafe-inline', so scripts and styles must be files of the screenset: inline
  // ones in the page would not run.
  o.default_fields = {
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
       "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
  };
  return o;
}

Json Problem(std::string_view field, std::string_view message) {
  return Json{{"field", field}, {"message", message}};
}

// A problem of the request as a whole: the field name is empty, and the shape is the same as the
// list of field problems that TakeEvent answers with.
Json Problems(std::string_view message) { return Json{{"problems", Json::array({Problem("", message)})}}; }

}  // namespace

std::string MakeToken() {
  unsigned char bytes[kTokenBytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may give fewer bytes than asked, so the loop goes on from where it stopped. Any
    // failure gives an empty token, which Start() reports as an error.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: the byte 0x3f becomes "3f", and 16 bytes become 32 digits.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

FormServer::FormServer(Screenset screenset, const ServerOptions& options)
    : screenset_(std::move(screenset)), options_(options), info_(Json::object()) {
  // Cleaned once here and not changed afterwards. If two keys become equal after cleaning, the
  // later value wins.
  for (const auto& [key, value] : options_.info) info_[Printable(key)] = Printable(value);
}

Status FormServer::Start(Screenset screenset, const ServerOptions& options, std::unique_ptr<FormServer>& server) {
  if (options.port < 0 || options.port > 65535)
    return Status::Error("the port must be 0 (any free port) or 1 to 65535");
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<FormServer> s(new FormServer(std::move(screenset), options));
  s->token_ = MakeToken();
  if (s->token_.empty()) return Status::Error("the system gave no random bytes for the form's token");
  s->prefix_ = "/" + s->token_;
  // The handler keeps this raw pointer. It stays good when |s| is moved into |server|, because the
  // object itself does not move.
  FormServer* self = s.get();
  // Until the port is known no client can name the host: a request before
  // then is refused 421 (see serving_).
  Status listening =
      http::Server::Start(HttpOptions(options.port), [self](http::Exchange& x) { self->Answer(x); }, nullptr, s->http_);
  if (!listening.ok()) return listening;
  // Asked of the running server, since options.port may be 0 and the system then picks the number.
  s->port_ = s->http_->port();
  s->host_ = "127.0.0.1:" + std::to_string(s->port_);
  s->origin_ = "http://" + s->host_;
  s->url_ = s->origin_ + s->prefix_ + "/";
  // Must come after the names are set: the release pairs with the acquire in Answer, so a worker
  // that sees true also sees host_, origin_ and the rest complete.
  s->serving_.store(true, std::memory_order_release);
  // Reached on success alone; after an error the caller's pointer is as it was.
  server = std::move(s);
  return Status::Ok();
}

FormServer::~FormServer() {
  // Waiting events are told the run ended; the answers being written (an
  // event's "ended" among them) get a moment to go out, then are cut off.
  End();
  // http_ is null when listening failed. The stop is explicit because mu_ and cv_ are declared
  // after http_ and so are destroyed before it, while a worker inside Answer needs both.
  if (http_) http_->Stop(kStopGrace);
}

void FormServer::End() {
  std::lock_guard lock(mu_);
  ended_ = true;
  // Wakes Exchange() as well as any posted event waiting in HandOverEvent; one condition variable
  // serves both, so a single notify could wake the wrong one.
  cv_.notify_all();
}

void FormServer::PublishDocument(std::string_view title, std::string_view text) {
  std::lock_guard lock(mu_);
  document_title_ = Printable(title.substr(0, 200));
  document_text_ = Printable(text.substr(0, kMaxDocumentBytes), /*keep_line_ends=*/true);
  // Goes up even when the same text is published again; 0 means that nothing has been published.
  ++document_seq_;
}

void FormServer::PublishRecent(const std::vector<RecentBlock>& recent) {
  Json list = Json::array();
  for (const RecentBlock& r : recent) {
    // Counts the entries kept, so a block skipped for its size does not use up one of the places.
    if (list.size() == kRecentBlocksMax) break;
    // The field offsets below are valid just for a block of this size.
    if (r.block.size() != screenset_.data_block_size) continue;
    Json fields = Json::object();
    for (const FieldDef& f : screenset_.fields)
      if (f.typed) fields[f.name] = Printable(std::string_view(r.block.data() + f.offset, f.width));
    list.push_back(Json{{"label", Printable(std::string_view(r.label).substr(0, 200))}, {"fields", fields}});
  }
  // The list is built before the lock is taken, as it needs nothing but the arguments and the
  // unchanging screenset_. The new list replaces the old one whole, so an empty one clears it.
  std::lock_guard lock(mu_);
  recent_ = std::move(list);
}

// Kept apart from the shown document: the page's state carries just the counter, and ServePdf is
// the reader of the text.
void FormServer::PublishPreview(std::string_view title, std::string_view text) {
  std::lock_guard lock(mu_);
  preview_title_ = Printable(title.substr(0, 200));
  preview_text_ = Printable(text.substr(0, kMaxDocumentBytes), /*keep_line_ends=*/true);
  ++preview_seq_;
}

void FormServer::PublishOutcome(const EventOutcome& outcome) {
  std::lock_guard lock(mu_);
  // seq_ still numbers the block of the last Exchange(), so the outcome must be published before
  // the next one. If PRINT was chosen on block 7, publishing before block 8 is handed over records
  // 7.
  KeptOutcome kept{.id = ++outcome_ids_, .seq = seq_, .outcome = outcome};
  kept.outcome.event = Printable(outcome.event.substr(0, 40));
  kept.outcome.at = Printable(outcome.at.substr(0, 40));
  kept.outcome.text = Printable(outcome.text.substr(0, 800));
  if (kept.outcome.details.size() > kOutcomeDetailsMax) kept.outcome.details.resize(kOutcomeDetailsMax);
  for (auto& [name, value] : kept.outcome.details) {
    name = Printable(std::string_view(name).substr(0, kOutcomeDetailMaxChars));
    value = Printable(std::string_view(value).substr(0, kOutcomeDetailMaxChars));
  }
  if (kept.outcome.ok) last_success_id_ = kept.id;
  // A copy of its own, so the message's origin stays known after the outcome has dropped out of
  // the short history.
  if (kept.outcome.message) message_outcome_ = kept;
  if (kept.outcome.document) {
    document_outcome_ = kept;
    // Say PRINT made the document as outcome 3. A second PRINT, outcome 5, that makes none marks
    // it superseded; an event of another name leaves the mark alone; the next outcome with a
    // document clears it.
    document_superseded_ = false;
  } else if (document_outcome_.id != 0 && kept.outcome.event == document_outcome_.outcome.event) {
    document_superseded_ = true;  // a later event of the same kind made none
  }
  outcomes_.push_back(std::move(kept));
  // Oldest first: the ninth outcome pushes out the one at the front.
  if (outcomes_.size() > kOutcomesKept) outcomes_.erase(outcomes_.begin());
}

bool FormServer::Exchange(std::span<char> block) {
  std::unique_lock lock(mu_);
  if (ended_ || block.size() != screenset_.data_block_size) return false;
  // Workers read and change this copy, not the caller's span, so the program's memory is touched
  // by its own thread alone.
  block_.assign(block.begin(), block.end());
  ++seq_;
  waiting_ = true;
  event_ready_ = false;
  // Also wakes the worker still holding the previous event's request, for which this block is the
  // answer.
  cv_.notify_all();
  // Waits without a time limit. The lock is released meanwhile, which lets workers read the state
  // and post an event.
  cv_.wait(lock, [&] { return event_ready_ || ended_; });
  waiting_ = false;
  // Tests the event, not ended_: an event accepted just before End() is still delivered, and the
  // following call returns false.
  if (!event_ready_) return false;
  event_ready_ = false;

  // Only what the user chose and typed goes back into the program's block.
  auto copy_back = [&](const FieldDef& f) {
    // Both buffers have data_block_size bytes, so each field's offset plus width must lie within
    // that.
    std::memcpy(block.data() + f.offset, block_.data() + f.offset, f.width);
  };
  copy_back(screenset_.event_field);
  for (const FieldDef& f : screenset_.fields)
    if (f.typed) copy_back(f);
  return true;
}

Json FormServer::StateValue() const {
  Json fields = Json::object();
  // Empty until the first Exchange(). Afterwards the last block stays, so the fields can still be
  // shown while the program is busy.
  if (!block_.empty()) {
    for (const FieldDef& f : screenset_.fields) {
      fields[f.name] = Printable(std::string_view(block_.data() + f.offset, f.width));
    }
  }
  const auto details_json = [](const std::vector<std::pair<std::string, std::string>>& details) {
    Json out = Json::object();
    for (const auto& [name, value] : details) out[name] = value;
    return out;
  };
  const auto outcome_json = [&details_json](const KeptOutcome& k) {
    if (k.id == 0) return Json(nullptr);
    return Json{{"id", k.id},           {"block_seq", k.seq},   {"event", k.outcome.event},
                {"at", k.outcome.at},   {"ok", k.outcome.ok}, {"text", k.outcome.text},
                {"message", k.outcome.message}, {"document", k.outcome.document},
                {"details", details_json(k.outcome.details)}};
  };
  Json outcomes = Json::array();
  for (const KeptOutcome& k : outcomes_) outcomes.push_back(outcome_json(k));
  Json message_from = outcome_json(message_outcome_);
  // With the message from outcome 4, a last success of 6 gives true; a last success of 4, the
  // message's own event, gives false.
  if (!message_from.is_null()) message_from["later_success"] = last_success_id_ > message_outcome_.id;
  Json document_from = outcome_json(document_outcome_);
  if (!document_from.is_null()) document_from["latest"] = !document_superseded_;
  // The document and preview texts are left out and just their counters given; ServeDocument and
  // ServePdf hand out the texts.
  return Json{{"seq", seq_},
              {"waiting", waiting_},
              {"ended", ended_},
              {"fields", fields},
              {"info", info_},
              {"document_seq", document_seq_},
              {"preview_seq", preview_seq_},
              {"recent", recent_},
              {"outcomes", outcomes},
              {"message_from", message_from},
              {"document_from", document_from}};
}

void FormServer::Answer(http::Exchange& exchange) {
  const http::Request& req = exchange.request();
  const std::string_view target = req.target();
  // The query is ignored: "/api/state?x=1" is routed as "/api/state". Without a '?', find gives
  // npos and the whole target is kept.
  const std::string_view path = target.substr(0, target.find('?'));
  Response res;
  try {
    if (!serving_.load(std::memory_order_acquire)) {
      Refuse(res, 421, "The form is not yet served.");
    } else if (Admit(req, path, res)) Route(req, path, exchange.body(), res);
  } catch (...) {
    // Drops whatever a handler had filled in before it threw, so no type or location of a
    // half-made answer goes out with the 500.
    res = Response();
    Refuse(res, 500, "The form server could not answer this request.");
  }
  // Lets a handler refuse by setting the status alone, as Route does for its 404s.
  if (res.status >= 400 && res.body.empty()) {
    Refuse(res, res.status,
           res.status == 404 ? "Not found." : "The request was refused (" + std::to_string(res.status) + ").");
  }
  http::Field fields[2];
  std::size_t n = 0;
  if (!res.type.empty()) fields[n++] = {"Content-Type", res.type};
  if (!res.location.empty()) fields[n++] = {"Location", res.location};
  (void)exchange.Respond(res.status, std::span(fields, n), res.body);
}

void FormServer::Route(const http::Request& req, std::string_view path, std::string_view body, Response& res) {
  // Admit has checked that a '/' follows the prefix, so |rest| is not empty and rest.substr(1)
  // below cannot throw.
  const std::string_view rest = path.substr(prefix_.size());  // "/..." (Admit)
  if (req.method() == "POST") {
    if (rest == "/api/event") {
      TakeEvent(body, res);
    } else {
      res.status = 404;
    }
    return;
  }
  // Admit passes GET, HEAD and POST, so a GET or HEAD is left here, and both get the same handler.
  // Asset names hold no '/', so none can hide an "/api/..." path.
  if (rest == "/") {
    ServePage(res);
  } else if (rest == "/api/screenset") {
    ServeScreenset(res);
  } else if (rest == "/api/state") {
    ServeState(res);
  } else if (rest == "/api/document") {
    ServeDocument(res);
  } else if (rest == "/api/document.pdf" || rest == "/api/preview.pdf") {
    ServePdf(rest == "/api/preview.pdf", res);
  } else if (IsAssetName(rest.substr(1))) {
    ServeAsset(rest.substr(1), res);
  } else {
    res.status = 404;
  }
}

bool FormServer::Admit(const http::Request& req, std::string_view path, Response& res) const {
  // Sizes and lengths were judged by the HTTP layer before the request came here.
  // One Host, the printed one: a second Host could name another site to
  // whatever reads the last one.
  if (req.field_count("Host") > 1) {
    Refuse(res, 400, "A request names exactly one host.");
    return false;
  }
  if (req.field("Host") != host_) {
    Refuse(res, 421, "This form answers only at " + origin_ + ".");
    return false;
  }
  // The length is tested first, so substr yields exactly as many characters as the prefix. The
  // character after it must be '/' or the end, which refuses a token with something appended.
  const bool has_token = path.size() >= prefix_.size() && SameSecret(path.substr(0, prefix_.size()), prefix_) &&
                         (path.size() == prefix_.size() || path[prefix_.size()] == '/');
  if (!has_token) {
    Refuse(res, 403, "Forbidden: open the address the program printed.");
    return false;
  }
  // Without the final '/', the browser would resolve a relative name in the page against the root
  // and lose the token. False here means that the answer is complete, though it is a redirect and
  // no refusal.
  if (path.size() == prefix_.size()) {
    res.status = 303;
    res.location = prefix_ + "/";
    return false;
  }
  if (req.method() == "POST") {
    const std::string_view type = req.field("Content-Type");
    const std::string_view origin = req.field("Origin");
    const std::string_view site = req.field("Sec-Fetch-Site");
    // The type need only begin this way, so a charset may follow. A page of another site cannot
    // send this type without a preflight OPTIONS request, which is refused too. Origin and
    // Sec-Fetch-Site are judged only when the client sends them.
    if (type.rfind("application/json", 0) != 0 || (!origin.empty() && origin != origin_) ||
        (!site.empty() && site != "same-origin")) {
      Refuse(res, 403, "Forbidden: events come only from the form's own page.");
      return false;
    }
  } else if (req.method() != "GET" && req.method() != "HEAD") {
    Refuse(res, 405, "Method not allowed.");
    return false;
  }
  return true;
}

void FormServer::ServePage(Response& res) const {
  // No lock is needed here or in the other screenset handlers: screenset_ does not change once the
  // server is built.
  res.body = screenset_.page.body;
  res.type = screenset_.page.content_type;
}

void FormServer::ServeScreenset(Response& res) const {
  res.body = screenset_.definition;
  res.type = kJsonType;
}

void FormServer::ServeState(Response& res) const {
  // Held while the whole value is built, so the fields, flags and sequence number all belong to
  // one moment.
  std::lock_guard lock(mu_);
  ReplyJson(res, 200, StateValue());
}

void FormServer::ServeDocument(Response& res) const {
  std::lock_guard lock(mu_);
  ReplyJson(res, 200, Json{{"seq", document_seq_}, {"title", document_title_}, {"text", document_text_}});
}

void FormServer::ServePdf(bool preview, Response& res) const {
  std::string title, text;
  {
    // The texts are copied so that the PDF can be made without the lock; the program may publish a
    // newer document meanwhile, and this answer is still of the older one.
    std::lock_guard lock(mu_);
    title = preview ? preview_title_ : document_title_;
    text = preview ? preview_text_ : document_text_;
  }
  if (text.empty()) return Refuse(res, 404, "No document is shown yet.");
  if (!options_.document_pdf) return Refuse(res, 404, "This form makes no PDF of its documents.");
  std::string pdf;
  // The text goes first, then the title. Several workers can be in this call at once, so the maker
  // must allow that.
  if (Status made = options_.document_pdf(text, title, pdf); !made.ok())
    return Refuse(res, 503, "No PDF: " + made.reason() + ".");
  res.body = std::move(pdf);
  res.type = "application/pdf";
}

void FormServer::ServeAsset(std::string_view name, Response& res) const {
  const Asset* asset = screenset_.FindAsset(name);
  if (asset == nullptr) {
    Refuse(res, 404, "Not found.");
    return;
  }
  res.body = asset->body;
  res.type = asset->content_type;
}

namespace {

// What the page posts with an event.
struct EventRequest {
  std::uint64_t seq = 0;  // the block the event was chosen on
  std::string event;
  Json fields;            // an object of typed values, or null: none
};

Status ReadEventRequest(std::string_view request_body, EventRequest& request) {
  // The false turns off parse exceptions; malformed text comes back as a discarded value, tested
  // next.
  Json body = Json::parse(request_body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return Status::Error("the request is not a JSON object");
  auto seq = body.find("seq");
  auto event = body.find("event");
  auto fields = body.find("fields");
  // seq must be a non-negative JSON integer: -1, 7.0 and "7" are all refused. fields may be left
  // out, but if present it must be an object, so null is refused.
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
  // Goes through every field instead of stopping at the first error, so the user sees all problems
  // together. |next| may then be partly written, and TakeEvent throws it away.
  Json problems = Json::array();
  for (const auto& [name, value] : fields.items()) {
    const FieldDef* f = screenset_.FindField(name);
    // A field the program merely displays is refused like an unknown one, so a request cannot
    // change it.
    if (f == nullptr || !f->typed) {
      problems.push_back(Problem(Printable(name.substr(0, 40)), "the form has no such field to type into"));
      continue;
    }
    if (!value.is_string()) {
      problems.push_back(Problem(f->name, "the value is not text"));
      continue;
    }
    const std::string& typed = value.get_ref<const std::string&>();
    // The span covers just this field's bytes of |next|. Fields not sent keep the program's
    // values.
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
  // Blanks first, so nothing of a longer earlier name remains: "PRINT" in a field of 8 is followed
  // by three spaces. The whole name is copied, so event names must fit the field's width.
  std::memset(event_field, ' ', screenset_.event_field.width);
  std::memcpy(event_field, def.name.data(), def.name.size());
  const std::uint64_t answered = seq_;
  event_ready_ = true;
  // Cleared here, not left to Exchange() when it wakes: until that thread ran, a second POST with
  // the same seq would still be accepted and overwrite this event.
  waiting_ = false;
  cv_.notify_all();

  // The wait releases the lock so that Exchange() can return. If the event was for block 7, the
  // program's next Exchange() makes seq_ 8 and sets waiting_, and the new state goes out as this
  // answer.
  cv_.wait_for(lock, options_.reply_wait, [&] { return ended_ || (waiting_ && seq_ > answered); });
  // The time ran out with the program still working. The event stays accepted, and 202 says that
  // its result is to be asked for later.
  if (!ended_ && !waiting_) {
    ReplyJson(res, 202, Json{{"pending", true}});
    return;
  }
  ReplyJson(res, 200, StateValue());
}

void FormServer::TakeEvent(std::string_view request_body, Response& res) {
  EventRequest request;
  // Parsed before the lock is taken, so a malformed body holds up no one.
  if (Status read = ReadEventRequest(request_body, request); !read.ok()) {
    ReplyJson(res, 400, Problems(read.reason()));
    return;
  }

  std::unique_lock lock(mu_);
  if (ended_) {
    ReplyJson(res, 410, Json{{"ended", true}});
    return;
  }
  // A seq of 6 while the program waits on block 7 is refused, since the user chose it looking at
  // older values.
  if (!waiting_ || request.seq != seq_) {
    // The program is busy with an earlier event, or the page shows an
    // older state than the program's: nothing is taken.
    Json reply = Problems(waiting_ ? "the form was out of date; it has been refreshed and nothing was sent"
                                   : "the program is still busy with the previous event; try again");
    // The current state goes along, so the form can be refreshed without another request.
    reply["state"] = StateValue();
    ReplyJson(res, 409, reply);
    return;
  }
  const EventDef* def = screenset_.FindEvent(request.event);
  if (def == nullptr) {
    ReplyJson(res, 422, Problems("the form has no such event"));
    return;
  }

  // Typed values go into a copy, so a refusal leaves block_ as the program gave it and the same
  // event can be posted again.
  std::vector<char> next = block_;
  // Fields sent with an event that takes none are ignored without an error.
  if (def->takes_fields && request.fields.is_object()) {
    const Json problems = TypedFieldProblems(request.fields, next);
    if (!problems.empty()) {
      ReplyJson(res, 422, Json{{"problems", problems}});
      return;
    }
  }
  // The lock has been held since the seq check, so no other event can slip in between the check
  // and the hand-over.
  HandOverEvent(*def, std::move(next), lock, res);
}

}  // namespace zk::dialog
