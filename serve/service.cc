/*
 * Answers the HTTP service's requests. Handle() gives a request its id and route, Dispatch()
 * checks route, method, free place, token and bound calculators in that order, and Price() or
 * PriceBatch() then prices one claim or a stream of them. Each thread prices with its own pricer,
 * reader and buffers, while the metrics, the count of places and the log's mutex are shared. A
 * request is counted and its place freed before its answer's last bytes go; its log line is
 * written afterwards. Requests the HTTP layer turns down come to Refused() instead.
 */
#include "serve/service.h"

#include <sys/random.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "base/command_line.h"
#include "base/write_all.h"
#include "pricing/rate_years.h"
#include "serve/claim_json.h"
#include "serve/claim_stream.h"
#include "serve/openapi_document.h"
#include "serve/pricer_pool.h"
#include "serve/result_json.h"
#include "zk_version.h"
#include "zkpps.h"

namespace zk::serve {

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kProblemJson = "application/problem+json";
constexpr std::string_view kNdjson = "application/x-ndjson";
constexpr std::string_view kCsv = "text/csv";
// The longest id taken from a client; a longer one is replaced by a made one, not cut.
constexpr std::size_t kMaxRequestId = 64;

// ---- Per-thread pricing state: made on the thread's first claim.

struct ThreadPricing {
  explicit ThreadPricing(PricerPool& pool) : pricer(pool.Take(why)) { answer.reserve(kMaxResultJsonBytes); }
  // The pricer belongs to the thread until it ends and is then freed, not given back to the pool.
  ~ThreadPricing() { zk_pricer_free(pricer); }
  zk_pricer* pricer;  // null: none could be made with the served set (why)
  std::string why;
  ClaimJsonReader reader;
  ClaimRequest claim;
  // One byte more than the limit, so that a body of unknown length that is too long shows itself
  // by filling the last byte.
  char body[kMaxClaimJsonBytes + 1];
  // Cleared but not released between claims: with its room reserved once, AppendResultJson()
  // allocates nothing.
  std::string answer;
};

// The pool is used only on a thread's first call; later calls return the same state whatever pool
// they pass. No lock is needed, as no other thread sees it.
ThreadPricing& Pricing(PricerPool& pool) {
  thread_local std::unique_ptr<ThreadPricing> pricing = std::make_unique<ThreadPricing>(pool);
  return *pricing;
}

// ---- Request ids.

bool IsIdChar(char c) {
  // None of these characters needs escaping in a JSON string, which lets Write() put an id into
  // the log line as it is.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// A request id, held in place: no allocation for one.
struct RequestId {
  // Not terminated when a client's id fills all 64 bytes, so it is read through view(), which
  // carries the length.
  char text[kMaxRequestId];
  std::size_t size = 0;
  std::string_view view() const { return {text, size}; }
};

// Keeps the client's id when it has 1 to 64 characters that all pass IsIdChar(); otherwise, as for
// a missing header, makes one of the process's number, a dash and the thread's next number.
void RequestIdOf(std::string_view given, RequestId& id) {
  bool usable = !given.empty() && given.size() <= kMaxRequestId;
  for (char c : given) usable = usable && IsIdChar(c);
  if (usable) {
    std::memcpy(id.text, given.data(), given.size());
    id.size = given.size();
    return;
  }
  // Drawn once per process, so that ids of two runs differ although their counters start alike. If
  // the system gives no random bytes, the clock's seconds take their place.
  static const std::uint64_t kProcess = [] {
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != sizeof r) r = static_cast<std::uint64_t>(::time(nullptr));
    return r;
  }();
  // Each thread numbers its own ids, its number in the high bits: no
  // counter shared between threads.
  static std::atomic<std::uint64_t> threads{0};
  // Thread number n starts at n times 2^40: the second thread's first id ends in 10000000000 in
  // hex. Numbers stay apart as long as a thread makes fewer than 2^40 ids and the process starts
  // fewer than 2^24 threads.
  thread_local std::uint64_t next = threads.fetch_add(1, std::memory_order_relaxed) << 40;
  static_assert(kMaxRequestId >= 16 + 1 + 16);
  const int n = std::snprintf(id.text, sizeof id.text, "%016llx-%llx", static_cast<unsigned long long>(kProcess),
                              static_cast<unsigned long long>(next++));
  id.size = static_cast<std::size_t>(n);
}

// ---- Routes.

struct RouteInfo {
  std::string_view path;
  std::string_view method;
  Route route;
  // Looked at only when the configuration has tokens; without them the route is open.
  bool needs_token;
};
constexpr RouteInfo kRoutes[] = {
    {"/v1/claims:price", "POST", Route::kPrice, true},    {"/v1/claims:priceBatch", "POST", Route::kPriceBatch, true},
    {"/v1/version", "GET", Route::kVersion, true},        {"/healthz", "GET", Route::kHealthz, false},
    {"/readyz", "GET", Route::kReadyz, false},            {"/metrics", "GET", Route::kMetrics, true},
    {"/openapi.json", "GET", Route::kOpenApi, false},
};

// The query is cut off before the comparison, so "/healthz?x=1" finds "/healthz". The rest must
// match exactly, in case and without a trailing slash. Null means no such route: Dispatch()
// answers 404, and metrics and log use Route::kOther.
const RouteInfo* RouteOf(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  for (const RouteInfo& r : kRoutes)
    if (r.path == path) return &r;
  return nullptr;
}

// The media type of a Content-Type value, without its parameters.
std::string_view MediaType(std::string_view value) {
  // Cuts the parameters first and then the blanks around the type: "text/csv ; charset=utf-8"
  // becomes "text/csv". An empty value stays empty and so matches no type.
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return value;
}

// Whether media type |type| is |lower| (in lower case), in any case.
bool IsMediaType(std::string_view type, std::string_view lower) {
  if (type.size() != lower.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    // Folds only A to Z, by arithmetic, so the result does not depend on the locale.
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

// A status without a case here gets the title of a 500, so a new status sent through Problem()
// needs a line of its own.
std::string_view StatusTitle(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

// Built once, by the constructor, and sent unchanged for each version request. Texts go through
// AppendJsonString(), so a quote in a data set's name cannot break the JSON.
std::string VersionBody(const ServedDataSet& set) {
  std::string out = "{\"program\":\"zkpps-serve\",\"version\":";
  AppendJsonString(kVersion, out);
  out += ",\"rate_versions\":[";
  for (int i = 0; i < kCalcCount; ++i) {
    if (i > 0) out.push_back(',');
    out += "{\"rate_version\":";
    AppendJsonString(kRateYears[i].id, out);
    out += ",\"calculator\":";
    AppendJsonString(kRateYears[i].entry, out);
    out += ",\"through_dates_after\":";
    AppendJsonString(kRateYears[i].after, out);
    out += ",\"through_dates_before\":";
    AppendJsonString(kRateYears[i].before, out);
    out.push_back('}');
  }
  out += "],\"data_set\":";
  AppendJsonString(set.kind(), out);
  out += ",\"data_set_label\":";
  AppendJsonString(set.Label(), out);
  out += ",\"data_set_title\":";
  AppendJsonString(set.Title(), out);
  out += ",\"data_set_name\":";
  AppendJsonString(set.name, out);
  out += ",\"data_set_revision\":";
  AppendJsonString(set.revision, out);
  out += ",\"data_set_fingerprint\":";
  AppendJsonString(set.fingerprint, out);
  out += "}";
  return out;
}

// The status is written as a number and the other values as escaped strings, since a detail can be
// a reason worded by the claim reader.
std::string ProblemBody(int status, std::string_view detail, std::string_view request_id) {
  std::string body = "{\"type\":\"about:blank\",\"title\":";
  AppendJsonString(StatusTitle(status), body);
  body += ",\"status\":" + std::to_string(status) + ",\"detail\":";
  AppendJsonString(detail, body);
  body += ",\"request_id\":";
  AppendJsonString(request_id, body);
  body += "}";
  return body;
}

// ---- The body and the answer of a streamed batch, through the exchange.

class ExchangeBody : public BodyReader {
 public:
  explicit ExchangeBody(http::Exchange& ex) : ex_(ex) {}
  // Returning 0 has two meanings that `failed` tells apart: the body's end when it is left alone,
  // a body cut short when it is set.
  std::size_t ReadSome(char* buf, std::size_t n, bool& failed) override {
    std::size_t got = 0;
    if (!ex_.ReadBody(std::span<char>(buf, n), got).ok()) {
      failed = true;
      return 0;
    }
    return got;
  }

 private:
  http::Exchange& ex_;
};

class ExchangeAnswer : public AnswerWriter, public CsvStart {
 public:
  // Keeps only a view of the fields, so the caller's array must live until Started() has been
  // called.
  ExchangeAnswer(http::Exchange& ex, std::span<const http::Field> fields) : ex_(ex), fields_(fields) {}
  // The first failure sticks: ok_ turns false and later writes return at once without touching the
  // exchange. It is also false before Started(), so nothing is written ahead of the status line.
  bool Write(std::string_view bytes) override { return ok_ && (ok_ = ex_.WriteChunk(bytes).ok()); }
  bool Send(std::string_view bytes) override { return ok_ && (ok_ = ex_.SendChunk(bytes).ok()); }
  // From here on the client has its 200, and a later error can no longer change the status.
  void Started() override { ok_ = ex_.BeginStream(200, fields_).ok(); }
  bool ok() const { return ok_; }

 private:
  http::Exchange& ex_;
  std::span<const http::Field> fields_;
  bool ok_ = false;
};

}  // namespace

// One request being answered.
struct Service::Call {
  Call(http::Exchange& exchange, Metrics& m) : ex(exchange), metrics(m), start(std::chrono::steady_clock::now()) {}
  http::Exchange& ex;
  Metrics& metrics;
  const std::chrono::steady_clock::time_point start;
  const RouteInfo* route = nullptr;
  RequestId id;
  // Points into this object's own id, so a Call must not be copied or moved once Handle() has set
  // it.
  std::string_view request_id;  // id's text
  // 0 until an answer is decided; Count() and Log() show a 0 that remains as 500.
  int status = 0;
  std::uint64_t claims = 0;
  long long duration_us = -1;  // once counted
  std::atomic<std::size_t>* place = nullptr;  // the place among max_in_flight held, if any

  http::Field IdField() const { return {"X-Request-Id", request_id}; }

  // Gives the place back, once, before the answer's last bytes go: a client
  // that has its answer and asks again finds it free.
  void FreePlace() {
    // Clearing the pointer makes a second call do nothing, so Handle() can call this again for
    // paths that have not freed the place.
    if (place != nullptr) place->fetch_sub(1, std::memory_order_acq_rel);
    place = nullptr;
  }

  // Counts the request, once, before its last bytes go: a client that has
  // its answer finds it counted.
  void Count() {
    // A duration of 0 or more marks the request as counted. LeaveRequest() therefore runs once for
    // the EnterRequest() in Handle().
    if (duration_us >= 0) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    duration_us = us.count();
    metrics.LeaveRequest();
    metrics.CountRequest(route ? route->route : Route::kOther, status ? status : 500, us);
  }

  void Respond(int code, std::string_view type, std::string_view body) {
    // Set before Count(), which reads it.
    status = code;
    Count();
    FreePlace();
    const http::Field fields[] = {{"Content-Type", type}, {"Cache-Control", "no-store"}, IdField()};
    (void)ex.Respond(code, fields, body);
  }

  // A problem answer (RFC 9457), with `extra` fields (Allow, WWW-Authenticate).
  void Problem(int code, std::string_view detail, std::span<const http::Field> extra = {}) {
    status = code;
    const std::string body = ProblemBody(code, detail, request_id);
    Count();
    FreePlace();
    // Three fixed fields leave room for two extra ones; further ones are dropped.
    http::Field fields[5] = {{"Content-Type", kProblemJson}, {"Cache-Control", "no-store"}, IdField()};
    std::size_t n = 3;
    for (const http::Field& f : extra)
      if (n < std::size(fields)) fields[n++] = f;
    (void)ex.Respond(code, std::span<const http::Field>(fields, n), body);
  }
};

namespace {

// Called from the constructor's initializers, so a missing pool fails the check before anything is
// read from it.
PricerPool& PoolOf(const ServiceConfig& config) {
  ZK_CHECK(config.pricers != nullptr);
  return *config.pricers;
}

}  // namespace

// Title and version body are made once for the service's whole life. AnswerSet() hands out views
// of the title without building it for each claim.
Service::Service(const ServiceConfig& config)
    : config_(config), data_set_title_(PoolOf(config).data_set().Title()),
      version_body_(VersionBody(PoolOf(config).data_set())) {}

// Gives the HTTP layer the body for a request that never reached Handle(), and counts and logs it
// here, as no Call exists for it.
void Service::Refused(const http::Refused& refused, std::string& content_type, std::string& body) {
  metrics_.CountRefusal(refused.reason, refused.status);
  RequestId id;
  // Status 0 means that no answer goes out: content_type and body stay untouched, no id is made,
  // and the log shows null for both status and id.
  if (refused.status != 0) {
    RequestIdOf({}, id);
    content_type = kProblemJson;
    body = ProblemBody(refused.status, refused.why, id.view());
  }
  const RouteInfo* route = RouteOf(refused.target);
  LogLine line;
  line.method = refused.method.empty() ? "-" : refused.method;
  line.route = refused.target.empty() ? "-" : RouteName(route ? route->route : Route::kOther);
  line.status = refused.status;
  line.duration_us = refused.duration.count();
  line.request_id = id.view();
  line.refused = http::RefusalReasonName(refused.reason);
  Write(line);
}

namespace {

// A claim of a declared length within its limit is read whole by the layer;
// any other body is read by the service as it comes.
bool ClaimReadWhole(const http::Request& request) {
  // True only for the single-claim path with a declared length within the limit. Streams() and
  // Price() both ask this function, so they agree on whether ex.body() already holds the claim; if
  // they differed, Price() would read a body already taken, or parse an empty one.
  std::uint64_t bytes = 0;
  return request.content_length(bytes) && bytes <= kMaxClaimJsonBytes &&
         request.target().substr(0, request.target().find('?')) == "/v1/claims:price";
}

}  // namespace

bool Service::Streams(const http::Request& request) {
  // Other POST bodies are left to the service, batches included, so that they are priced as they
  // arrive and not held whole.
  return request.method() == "POST" && !ClaimReadWhole(request);
}

// Prices one claim in each rate year, so that a calculator that cannot be loaded shows up here and
// not on a client's claim. It stops at the first failure and names that calculator.
Status Service::BindCalculators(PricerPool& pool) {
  std::string why;
  zk_pricer* p = pool.Take(why);
  if (p == nullptr) return Status::Error(why);
  Status status = Status::Ok();
  for (int i = 0; i < kCalcCount && status.ok(); ++i) {
    // A claim every calculator prices, through the first day of the month
    // after `after` (each window opens after a month's end, so that day is
    // in it).
    BillRecord bill;
    InitFreshBill(bill);
    // Copies as many bytes as the field has, without looking at the text's length, so each text
    // must fill its field; hence the leading blanks and zeros below.
    auto set = [](auto& field, std::string_view text) { std::memcpy(field, text.data(), sizeof field); };
    const std::string_view after = kRateYears[i].after;
    int year = 0, month = 0;
    for (char c : after.substr(0, 4)) year = year * 10 + (c - '0');
    for (char c : after.substr(4, 2)) month = month * 10 + (c - '0');
    char thru[32];
    // An `after` of "20071231" has month 12 and gives "20080101"; "20050331" gives "20050401".
    std::snprintf(thru, sizeof thru, "%04d%02d01", month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1);
    set(bill.thru_date, std::string_view(thru, 8));
    set(bill.birth_date, "19450101");
    set(bill.height, "000017000");
    set(bill.weight, "000007000");
    set(bill.rev_code, "0821");
    set(bill.msa_code, "  01");
    set(bill.cbsa_code, "   01");
    set(bill.provider_type, "41");
    PpsRecord pps;
    // Only an unavailable calculator is an error here. The return code in pps is not looked at,
    // since a calculator that refuses the claim has been loaded all the same.
    if (zk_pricer_price(p, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps)) ==
        ZK_STATUS_CALC_UNAVAILABLE)
      status = Status::Error(std::string("the calculator ") + kRateYears[i].entry +
                             " cannot be bound: " + zk_pricer_last_error(p));
  }
  // Reached after a failure too. The error text was copied into the status before this, while the
  // pricer was still held.
  pool.Give(p);
  return status;
}

// Counts the request as entered before any work and logs it last, when status, claims and duration
// are settled.
void Service::Handle(http::Exchange& ex) {
  metrics_.EnterRequest();
  Call call(ex, metrics_);
  RequestIdOf(ex.request().field("X-Request-Id"), call.id);
  call.request_id = call.id.view();
  call.route = RouteOf(ex.request().target());
  Dispatch(call);
  // These two do nothing if the answer has already done them; they catch a path that ends without
  // an answer.
  call.FreePlace();
  call.Count();
  Log(call, call.duration_us);
}

// Each check answers and returns, so later ones can rely on earlier ones. Where a body may be left
// unread, Close() comes before the answer: the unread bytes would otherwise be taken for the next
// request on the connection.
void Service::Dispatch(Call& call) {
  const http::Request& req = call.ex.request();
  if (call.route == nullptr) return call.Problem(404, "no such resource; the routes are listed at /openapi.json");
  // HEAD is let through on GET routes and then handled as GET.
  if (req.method() != call.route->method && !(req.method() == "HEAD" && call.route->method == "GET")) {
    call.ex.Close();  // a body may follow that is not read
    const http::Field allow[] = {{"Allow", call.route->method == "GET" ? "GET, HEAD" : "POST"}};
    return call.Problem(405, "this resource takes " + std::string(call.route->method), allow);
  }
  // A place among the max_in_flight, taken only while one is free and held
  // until the answer is given (Call::FreePlace): of requests arriving
  // together, one refused never takes a place, so it cannot leave another
  // refused beside it.
  std::size_t now = places_.load(std::memory_order_relaxed);
  // A failed exchange loads the current count into `now`, and the limit is tested again. With a
  // limit of 2 and a count of 1, two threads may both try 1 to 2: one succeeds, the other sees 2
  // and leaves without a place.
  while (now < config_.max_in_flight &&
         !places_.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel)) {
  }
  // `now` keeps the old count when the exchange succeeds, so a value below the limit means that
  // the place was taken.
  if (now < config_.max_in_flight) call.place = &places_;
  if (call.place == nullptr) {
    call.ex.Close();
    const http::Field retry[] = {{"Retry-After", "1"}};
    return call.Problem(429, "too many requests at once; try again shortly", retry);
  }
  // Exactly one Authorization field is accepted, so there is no doubt which of two would count.
  // The check comes after the place is taken, so a 401 gives a place back too.
  if (call.route->needs_token && config_.tokens != nullptr &&
      (req.field_count("Authorization") != 1 || !config_.tokens->Allows(req.field("Authorization")))) {
    call.ex.Close();
    const http::Field challenge[] = {{"WWW-Authenticate", "Bearer realm=\"zkpps\""}};
    return call.Problem(401, "a valid bearer token is needed (Authorization: Bearer <token>)", challenge);
  }
  switch (call.route->route) {
    case Route::kHealthz: return call.Respond(200, kJson, "{\"status\":\"live\"}");
    case Route::kReadyz:
      if (!ready()) return call.Problem(503, "not ready: the calculators are not bound yet, or the service is stopping");
      return call.Respond(200, kJson, "{\"status\":\"ready\"}");
    case Route::kVersion: return call.Respond(200, kJson, version_body_);
    case Route::kMetrics: return call.Respond(200, "text/plain; version=0.0.4; charset=utf-8", metrics_.Text());
    case Route::kOpenApi: return call.Respond(200, kJson, kOpenApiDocument);
    // Only the two pricing routes get past the switch.
    default: break;
  }
  // The routes above answer even before the calculators are bound; pricing has to wait for them.
  if (!bound_.load(std::memory_order_acquire)) {
    call.ex.Close();
    return call.Problem(503, "not ready: the calculators are not bound yet");
  }
  if (call.route->route == Route::kPrice) return Price(call);
  return PriceBatch(call);
}

void Service::Price(Call& call) {
  http::Exchange& ex = call.ex;
  if (!IsMediaType(MediaType(ex.request().field("Content-Type")), kJson)) {
    ex.Close();
    return call.Problem(415, "a claim is sent as Content-Type: application/json");
  }
  ThreadPricing& t = Pricing(*config_.pricers);
  if (t.pricer == nullptr) return Unpriceable(call, t.why);
  std::uint64_t declared = 0;
  // A declared length over the limit is refused before any of the body is read.
  if (ex.request().content_length(declared) && declared > kMaxClaimJsonBytes) {
    ex.Close();
    return call.Problem(413, "a claim is at most " + std::to_string(kMaxClaimJsonBytes) +
                                 " bytes of JSON; send many claims to /v1/claims:priceBatch");
  }
  // Holds the claim if the layer read it whole; otherwise the loop below points it at this
  // thread's buffer.
  std::string_view text = ex.body();
  std::size_t have = 0;
  for (bool whole = ClaimReadWhole(ex.request()); !whole;) {
    std::size_t got = 0;
    // There is at least one byte of room on each turn, because `have` is within the limit here. A
    // read of 0 bytes can therefore only mean the end of the body.
    if (!ex.ReadBody(std::span<char>(t.body + have, sizeof t.body - have), got).ok()) {
      ex.Close();
      return call.Problem(400, "the body could not be read to its end (cut short, or too slow)");
    }
    if (got == 0) {
      text = std::string_view(t.body, have);
      break;
    }
    have += got;
    // A body of exactly the limit leaves one byte free, and the next read finds the end. One byte
    // more fills the buffer and is refused here.
    if (have > kMaxClaimJsonBytes) {
      ex.Close();
      return call.Problem(413, "a claim is at most " + std::to_string(kMaxClaimJsonBytes) + " bytes of JSON");
    }
  }
  if (Status s = t.reader.Read(text, t.claim); !s.ok()) return call.Problem(400, s.reason());
  PpsRecord pps;
  // Works on the claim record in place, so the answer below shows its fields as they stand after
  // pricing. A claim refused with a return code is still a 200 with that code in the body; only a
  // calculator that cannot be loaded gives 503.
  if (zk_pricer_price(t.pricer, reinterpret_cast<char*>(&t.claim.bill), reinterpret_cast<char*>(&pps)) ==
      ZK_STATUS_CALC_UNAVAILABLE) {
    // The reason names the program's files: for the log, not the client.
    zk::cli::Complain("zkpps-serve", "request " + std::string(call.request_id) + ": " + zk_pricer_last_error(t.pricer));
    return call.Problem(503, "the claim was not priced: its rate year's calculator could not be loaded");
  }
  ClaimCounts counts;
  counts.Add(pps);
  metrics_.CountClaims(counts);
  call.claims = 1;
  // Clearing keeps the reserved room.
  t.answer.clear();
  AppendResultJson(t.claim.bill, pps, t.claim.explain, AnswerSet(), t.answer);
  call.Respond(200, kJson, t.answer);
}

// Prices the body as it arrives and sends answers while reading, so neither is held whole.
// Problems found before the stream begins get a status of their own.
void Service::PriceBatch(Call& call) {
  http::Exchange& ex = call.ex;
  const std::string_view type = MediaType(ex.request().field("Content-Type"));
  const bool csv = IsMediaType(type, kCsv);
  if (!csv && !IsMediaType(type, kNdjson) && !IsMediaType(type, "application/ndjson")) {
    ex.Close();
    return call.Problem(415, "many claims are sent as Content-Type: application/x-ndjson (one JSON claim a line) "
                             "or text/csv (the batch mode's CSV input)");
  }
  // Must outlive `answer`, which keeps a view of it until the stream is begun.
  const http::Field fields[] = {{"Content-Type", csv ? kCsv : kNdjson}, {"Cache-Control", "no-store"}, call.IdField()};
  ThreadPricing& t = Pricing(*config_.pricers);
  if (t.pricer == nullptr) return Unpriceable(call, t.why);
  ExchangeBody body(ex);
  ExchangeAnswer answer(ex, fields);
  StreamOutcome outcome;
  if (csv) {
    // `answer` is passed twice, as the writer and as the object told when to start. The 200 is
    // thus left to PriceCsv(), and an error it returns can be answered with 400.
    if (Status s = PriceCsv(body, answer, t.pricer, answer, outcome); !s.ok()) {
      ex.Close();
      return call.Problem(400, s.reason());
    }
  } else {
    // For NDJSON the 200 goes out before any line is read. If that fails, nothing is priced and
    // the outcome stays empty.
    answer.Started();
    if (answer.ok()) outcome = PriceNdjson(body, answer, t.pricer, AnswerSet());
  }
  // Already sent to the client; set here for the metrics and the log.
  call.status = 200;
  call.claims = outcome.counts.priced();
  metrics_.CountClaims(outcome.counts);
  // Both come before EndStream(), so a client that sees the end finds its request counted and its
  // place free.
  call.Count();
  call.FreePlace();
  // A body cut short ends the answer without its last chunk: the client
  // sees that it is not whole.
  if (outcome.body_failed || !answer.ok()) return ex.Close();
  (void)ex.EndStream();
}

// Views into the pool's data set and this service's title, valid as long as both live.
AnswerDataSet Service::AnswerSet() const { return {config_.pricers->data_set().kind(), data_set_title_}; }

void Service::Unpriceable(Call& call, std::string_view why) {
  // The reason names the program's files: for the log, not the client.
  zk::cli::Complain("zkpps-serve", "request " + std::string(call.request_id) + ": " + std::string(why));
  // The body has not been read at this point, so the connection cannot carry another request.
  call.ex.Close();
  call.Problem(503, "not priced: this thread has no pricer with the data set the service names");
}

// Called after Count(), which sets the duration. An undecided status shows as 500, as in the
// metrics.
void Service::Log(const Call& call, long long duration_us) {
  LogLine line;
  line.method = call.ex.request().method();
  line.route = RouteName(call.route ? call.route->route : Route::kOther);
  line.status = call.status ? call.status : 500;
  line.claims = call.claims;
  line.duration_us = duration_us;
  line.request_id = call.request_id;
  Write(line);
}

// Builds the whole line in a local buffer and writes it under the lock, so that lines of different
// threads do not mix. Nothing is allocated for it here.
void Service::Write(const LogLine& entry) {
  // A negative descriptor turns the log off.
  if (config_.access_log_fd < 0) return;
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm utc;
  ::gmtime_r(&now.tv_sec, &utc);
  // The method as sent, at most 10 bytes of it, each shown escaped at most
  // 6 bytes wide; the request id needs no escaping (IsIdChar).
  constexpr std::size_t kMethodBytes = 10;
  char method[kMethodBytes * 6 + 1];
  std::size_t m = 0;
  for (char c : entry.method.substr(0, kMethodBytes)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u <= 0x7E && c != '"' && c != '\\') {
      method[m++] = c;
    } else {
      m += static_cast<std::size_t>(std::snprintf(method + m, sizeof method - m, "\\u%04x", u));
    }
  }
  // A status of 0 and an empty request id show as null; a refusal by the
  // HTTP layer names its reason. Routes and reasons are this program's own
  // names, and need no escaping either.
  char status[16] = "null";
  if (entry.status != 0) std::snprintf(status, sizeof status, "%d", entry.status);
  const bool has_id = !entry.request_id.empty();
  char line[512];
  // Room for 240 bytes of fixed text, numbers and names, 61 of the method and 64 of the id: 365 in
  // all, below 512. A longer format or a new field must be added to this sum.
  static_assert(sizeof line > 240 + sizeof method + kMaxRequestId);
  // The lengths that the sum above takes for granted.
  ZK_CHECK(entry.route.size() <= 32 && entry.refused.size() <= 32 && entry.request_id.size() <= kMaxRequestId);
  // Without an id the three pieces become null, nothing and nothing, so the value has no quotes.
  // The refused member is left out whole when there is no reason.
  const int n = std::snprintf(
      line, sizeof line,
      "{\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ\",\"method\":\"%.*s\",\"route\":\"%.*s\",\"status\":%s,"
      "\"claims\":%llu,\"duration_us\":%lld,\"request_id\":%s%.*s%s%s%.*s%s}\n",
      utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
      static_cast<long>(now.tv_nsec / 1000000 % 1000), static_cast<int>(m), method,
      static_cast<int>(entry.route.size()), entry.route.data(), status, entry.claims, entry.duration_us,
      has_id ? "\"" : "null", static_cast<int>(entry.request_id.size()), entry.request_id.data(), has_id ? "\"" : "",
      entry.refused.empty() ? "" : ",\"refused\":\"", static_cast<int>(entry.refused.size()), entry.refused.data(),
      entry.refused.empty() ? "" : "\"");
  // A line that did not fit would be cut off and no longer JSON, so it is left out.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof line) return;
  // Taken only for the write; the formatting above needs no lock.
  std::lock_guard<std::mutex> lock(log_mutex_);
  (void)WriteAll(config_.access_log_fd, line, static_cast<std::size_t>(n));
}

}  // namespace zk::serve
