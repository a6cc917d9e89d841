#include "serve/metrics.h"

#include "base/check.h"
#include "pricing/rate_years.h"

namespace zk::serve {

namespace {

constexpr std::string_view kRouteNames[kRouteCount] = {
    "/v1/claims:price", "/v1/claims:priceBatch", "/v1/version", "/healthz", "/readyz", "/metrics", "/openapi.json",
    "other"};

// Microseconds as seconds, exactly: "0.000250".
std::string Seconds(std::uint64_t us) {
  std::string frac = std::to_string(us % 1000000);
  return std::to_string(us / 1000000) + "." + std::string(6 - frac.size(), '0') + frac;
}

void Head(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

std::uint64_t Get(const std::atomic<std::uint64_t>& c) { return c.load(std::memory_order_relaxed); }

}  // namespace

std::string_view RouteName(Route route) { return kRouteNames[static_cast<std::size_t>(route)]; }

void Metrics::CountRequest(Route route, int status, std::chrono::microseconds duration) {
  ZK_CHECK(status >= 100 && status <= 599);
  RouteCounters& r = routes_[static_cast<std::size_t>(route)];
  r.by_status[static_cast<std::size_t>(status - 100)].fetch_add(1, std::memory_order_relaxed);
  const auto us = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  std::size_t b = 0;
  while (b < kDurationBucketsUs.size() && us > kDurationBucketsUs[b]) ++b;
  r.buckets[b].fetch_add(1, std::memory_order_relaxed);
  r.count.fetch_add(1, std::memory_order_relaxed);
  r.sum_us.fetch_add(us, std::memory_order_relaxed);
}

void Metrics::CountClaims(const ClaimCounts& counts) {
  for (std::size_t i = 0; i < claims_by_code_.size(); ++i)
    if (counts.by_code[i] != 0) claims_by_code_[i].fetch_add(counts.by_code[i], std::memory_order_relaxed);
  if (counts.other_code != 0) claims_other_code_.fetch_add(counts.other_code, std::memory_order_relaxed);
  for (std::size_t i = 0; i < claims_by_version_.size(); ++i)
    if (counts.by_version[i] != 0) claims_by_version_[i].fetch_add(counts.by_version[i], std::memory_order_relaxed);
  if (counts.rejected != 0) claims_rejected_.fetch_add(counts.rejected, std::memory_order_relaxed);
}

void Metrics::CountRefusal(http::RefusalReason reason, int status) {
  std::size_t slot = 0;
  while (slot < kRefusalStatuses.size() && kRefusalStatuses[slot] != status) ++slot;
  ZK_CHECK(slot < kRefusalStatuses.size());
  refusals_[static_cast<std::size_t>(reason)][slot].fetch_add(1, std::memory_order_relaxed);
}

std::string Metrics::Text() const {
  std::string out;
  Head(out, "zkpps_requests_total", "counter", "Requests answered, by route and status.");
  for (std::size_t r = 0; r < kRouteCount; ++r)
    for (std::size_t s = 0; s < routes_[r].by_status.size(); ++s)
      if (const std::uint64_t n = Get(routes_[r].by_status[s]); n != 0)
        out += "zkpps_requests_total{route=\"" + std::string(kRouteNames[r]) + "\",status=\"" +
               std::to_string(s + 100) + "\"} " + std::to_string(n) + "\n";
  Head(out, "zkpps_request_duration_seconds", "histogram", "Time from the request's head to its last byte answered.");
  for (std::size_t r = 0; r < kRouteCount; ++r) {
    const RouteCounters& rc = routes_[r];
    if (Get(rc.count) == 0) continue;
    const std::string route = "route=\"" + std::string(kRouteNames[r]) + "\"";
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b <= kDurationBucketsUs.size(); ++b) {
      cumulative += Get(rc.buckets[b]);
      const std::string le = b < kDurationBucketsUs.size() ? Seconds(kDurationBucketsUs[b]) : "+Inf";
      out += "zkpps_request_duration_seconds_bucket{" + route + ",le=\"" + le + "\"} " + std::to_string(cumulative) + "\n";
    }
    out += "zkpps_request_duration_seconds_sum{" + route + "} " + Seconds(Get(rc.sum_us)) + "\n";
    out += "zkpps_request_duration_seconds_count{" + route + "} " + std::to_string(Get(rc.count)) + "\n";
  }
  Head(out, "zkpps_requests_in_flight", "gauge", "Requests being answered now.");
  out += "zkpps_requests_in_flight " + std::to_string(in_flight()) + "\n";
  Head(out, "zkpps_claims_total", "counter", "Claims priced, by return code.");
  for (std::size_t c = 0; c < claims_by_code_.size(); ++c)
    if (const std::uint64_t n = Get(claims_by_code_[c]); n != 0)
      out += "zkpps_claims_total{return_code=\"" + std::string(1, static_cast<char>('0' + c / 10)) +
             static_cast<char>('0' + c % 10) + "\"} " + std::to_string(n) + "\n";
  if (const std::uint64_t n = Get(claims_other_code_); n != 0)
    out += "zkpps_claims_total{return_code=\"other\"} " + std::to_string(n) + "\n";
  Head(out, "zkpps_claims_by_rate_version_total", "counter", "Claims priced, by the rate version of their result.");
  for (std::size_t v = 0; v < claims_by_version_.size(); ++v)
    if (const std::uint64_t n = Get(claims_by_version_[v]); n != 0)
      out += "zkpps_claims_by_rate_version_total{rate_version=\"" +
             std::string(v < static_cast<std::size_t>(kCalcCount) ? kRateYears[v].id : "other") + "\"} " +
             std::to_string(n) + "\n";
  Head(out, "zkpps_claims_rejected_total", "counter", "Claims that could not be read, answered with their reason.");
  out += "zkpps_claims_rejected_total " + std::to_string(Get(claims_rejected_)) + "\n";
  Head(out, "zkpps_http_refusals_total", "counter",
       "Requests and connections refused before the service saw them, by reason and status (none: closed).");
  for (std::size_t r = 0; r < http::kRefusalReasonCount; ++r)
    for (std::size_t s = 0; s < kRefusalStatuses.size(); ++s)
      if (const std::uint64_t n = Get(refusals_[r][s]); n != 0)
        out += "zkpps_http_refusals_total{reason=\"" +
               std::string(http::RefusalReasonName(static_cast<http::RefusalReason>(r))) + "\",status=\"" +
               (kRefusalStatuses[s] == 0 ? std::string("none") : std::to_string(kRefusalStatuses[s])) + "\"} " +
               std::to_string(n) + "\n";
  return out;
}

}  // namespace zk::serve
