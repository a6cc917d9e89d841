// The routes of zkpps-serve over the HTTP layer (http/server.h): what each
// request gets, the checks before it (route, method, in-flight limit,
// token, readiness, media type), the problem answers, the counters and
// the access log.
//
//   POST /v1/claims:price        one claim (claim_json.h) -> its answer (result_json.h)
//   POST /v1/claims:priceBatch   NDJSON or CSV, streamed both ways (claim_stream.h)
//   GET  /v1/version             the program, its rate versions and its data set (name, revision, fingerprint)
//   GET  /healthz                live: 200 while the process answers
//   GET  /readyz                 ready: 200 once the calculators are bound, 503 before and while stopping
//   GET  /metrics                the counters (metrics.h)
//   GET  /openapi.json           the OpenAPI 3.1 description of all of it
//
// Every error is application/problem+json (RFC 9457) with a reason a person
// can act on. /v1/ routes and /metrics need a bearer token unless the
// service runs without (--no-auth, loopback only); /healthz, /readyz and
// /openapi.json never do. Every answer carries X-Request-Id: the client's,
// when it is 1 to 64 letters, digits, '-', '_' or '.', else one made here.
//
// Threads: Handle runs on the layer's worker threads, many at once; each
// thread prices with a pricer handle of its own, taken from the pool
// (pricer_pool.h) on its first claim and kept until it ends, and never the
// driver's lock. Every answer names the pool's data set.
#ifndef ZK_SERVE_SERVICE_H_
#define ZK_SERVE_SERVICE_H_

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "http/server.h"
#include "serve/auth.h"
#include "serve/metrics.h"
#include "serve/pricer_pool.h"
#include "serve/result_json.h"

namespace zk::serve {

struct ServiceConfig {
  const TokenSet* tokens = nullptr;  // nullptr: no token asked for
  std::size_t max_in_flight = 256;   // requests answered at once; past it 429
  int access_log_fd = 2;             // -1: no access log
  PricerPool* pricers = nullptr;     // REQUIRES: not null; outlives the service
};

class Service {
 public:
  explicit Service(const ServiceConfig& config);

  void Handle(http::Exchange& exchange);
  // Whether the layer leaves the request's body for the handler to read:
  // a batch, and a claim without a Content-Length within its limit (read
  // here within that limit); a claim of such a length is read whole first.
  static bool Streams(const http::Request& request);

  // Ready once the calculators are bound; not ready again while stopping,
  // when /readyz says 503 but the requests that reach the service are
  // still priced (they are being drained).
  void SetReady(bool ready) {
    if (ready) bound_.store(true, std::memory_order_release);
    ready_.store(ready, std::memory_order_release);
  }
  bool ready() const { return ready_.load(std::memory_order_acquire); }

  Metrics& metrics() { return metrics_; }

  // For http::Options::refusal: what the HTTP layer refuses itself (a head
  // or body past its limit, a request too slow or not HTTP, a connection
  // past the limit or without its TLS handshake) is counted
  // (zkpps_http_refusals_total) and logged, and an answered one gets a
  // problem answer with a request id made for it. On an I/O thread; it
  // allocates nothing but the answer's body.
  void Refused(const http::Refused& refused, std::string& content_type, std::string& body);

  // Prices a claim of every rate year through a handle of `pool`: whether
  // every calculator could be bound, and if not why.
  static Status BindCalculators(PricerPool& pool);

 private:
  struct Call;
  void Dispatch(Call& call);
  void Price(Call& call);
  void PriceBatch(Call& call);
  // One line of the access log; a null status (0) and request id (empty)
  // are for connections closed unanswered.
  struct LogLine {
    std::string_view method;
    std::string_view route;
    int status = 0;
    unsigned long long claims = 0;
    long long duration_us = 0;
    std::string_view request_id;
    std::string_view refused;  // the HTTP layer's reason, for its refusals
  };
  void Log(const Call& call, long long duration_us);
  void Write(const LogLine& line);
  AnswerDataSet AnswerSet() const;
  void Unpriceable(Call& call, std::string_view why);

  ServiceConfig config_;
  Metrics metrics_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> bound_{false};  // the calculators were bound
  std::atomic<std::size_t> places_{0};  // of max_in_flight, held (Dispatch)
  std::string data_set_title_;
  std::string version_body_;
  std::mutex log_mutex_;
};

}  // namespace zk::serve

#endif  // ZK_SERVE_SERVICE_H_
