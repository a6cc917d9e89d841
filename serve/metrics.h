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
// Every counter is a relaxed atomic: counting costs no lock and no
// allocation; the text is made only when asked for.
#ifndef ZK_SERVE_METRICS_H_
#define ZK_SERVE_METRICS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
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

class Metrics {
 public:
  // REQUIRES: 100 <= status <= 599.
  void CountRequest(Route route, int status, std::chrono::microseconds duration);
  void CountClaims(const ClaimCounts& counts);
  // REQUIRES: status is 0 (none) or one of kRefusalStatuses.
  void CountRefusal(http::RefusalReason reason, int status);
  void EnterRequest() { in_flight_.fetch_add(1, std::memory_order_relaxed); }
  void LeaveRequest() { in_flight_.fetch_sub(1, std::memory_order_relaxed); }
  std::int64_t in_flight() const { return in_flight_.load(std::memory_order_relaxed); }

  // The text of every counter.
  std::string Text() const;

 private:
  using Counter = std::atomic<std::uint64_t>;
  struct RouteCounters {
    std::array<Counter, 500> by_status{};  // status - 100
    std::array<Counter, kDurationBucketsUs.size() + 1> buckets{};
    Counter count{0};
    Counter sum_us{0};
  };
  std::array<RouteCounters, kRouteCount> routes_{};
  std::array<Counter, 100> claims_by_code_{};
  Counter claims_other_code_{0};
  std::array<Counter, std::size(ClaimCounts{}.by_version)> claims_by_version_{};
  Counter claims_rejected_{0};
  std::array<std::array<Counter, kRefusalStatuses.size()>, http::kRefusalReasonCount> refusals_{};
  std::atomic<std::int64_t> in_flight_{0};
};

}  // namespace zk::serve

#endif  // ZK_SERVE_METRICS_H_
