// The service's counters, shown at GET /metrics in the Prometheus text
// format (version 0.0.4):
//   zkpps_requests_total{route,status}          requests answered
//   zkpps_request_duration_seconds{route}       a histogram of their durations
//   zkpps_requests_in_flight                    requests being answered now
//   zkpps_claims_total{return_code}             claims priced, by return code
//   zkpps_claims_by_rate_version_total{rate_version}
//   zkpps_claims_rejected_total                 claims that could not be read
//   zkpps_http_refusals_total{reason,status}    requests and connections the
//                                               HTTP layer refused itself
//                                               (status "none": closed unanswered)
// Every counter is a relaxed atomic of one of kMetricShards shards, each
// thread counting in its own (threads past that many share): counting
// costs no lock, no allocation and no cache line passed between threads;
// the shards are summed and the text made only when asked for.
#ifndef ZK_SERVE_METRICS_H_
#define ZK_SERVE_METRICS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/server.h"
#include "serve/claim_stream.h"

namespace zk::serve {

enum class Route : std::uint8_t {
  kPrice,
  kPriceBatch,
  kVersion,
  kHealthz,
  kReadyz,
  kMetrics,
  kOpenApi,
  kOther,  // anything else: 404 or 405
};
inline constexpr std::size_t kRouteCount = 8;

// The route's name as the metrics and the access log show it.
std::string_view RouteName(Route route);

// The upper bounds of the duration histogram's buckets, in microseconds
// (+Inf after them).
inline constexpr std::array<std::uint64_t, 14> kDurationBucketsUs = {
    100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 1000000, 5000000, 30000000};

// The statuses the HTTP layer refuses with (0: none, the connection closed).
inline constexpr std::array<int, 7> kRefusalStatuses = {0, 400, 408, 411, 413, 414, 431};

// Shards of the counters; a thread counts in shard (its number % this).
inline constexpr std::size_t kMetricShards = 16;

class Metrics {
 public:
  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // REQUIRES: 100 <= status <= 599.
  void CountRequest(Route route, int status, std::chrono::microseconds duration);
  void CountClaims(const ClaimCounts& counts);
  // REQUIRES: status is 0 (none) or one of kRefusalStatuses.
  void CountRefusal(http::RefusalReason reason, int status);
  void EnterRequest();
  void LeaveRequest();
  std::int64_t in_flight() const;

  // The text of every counter.
  std::string Text() const;

  // Every count, as one shard holds it (C an atomic) or as their sum.
  template <typename C>
  struct Tally {
    struct PerRoute {
      std::array<C, 500> by_status{};  // status - 100
      std::array<C, kDurationBucketsUs.size() + 1> buckets{};
      C count{0};
      C sum_us{0};
    };
    std::array<PerRoute, kRouteCount> routes{};
    std::array<C, 100> claims_by_code{};
    C claims_other_code{0};
    std::array<C, std::size(ClaimCounts{}.by_version)> claims_by_version{};
    C claims_rejected{0};
    std::array<std::array<C, kRefusalStatuses.size()>, http::kRefusalReasonCount> refusals{};
  };

 private:
  struct alignas(64) Shard {
    Tally<std::atomic<std::uint64_t>> counts;
    // Entered less left here; a request may leave on another thread, so
    // one shard's figure may be below 0, their sum never.
    std::atomic<std::int64_t> in_flight{0};
  };
  Shard& Mine();
  void Sum(Tally<std::uint64_t>& sum) const;  // REQUIRES: |sum| all 0

  std::unique_ptr<Shard[]> shards_;
};

}  // namespace zk::serve

#endif  // ZK_SERVE_METRICS_H_
