/*
 * Counts requests, claims and refusals in per-thread shards and turns them into text when asked.
 * The counting methods touch just the shard that Mine() picks for the calling thread; Text() has
 * Sum() add the shards into a plain tally and prints from that, while in_flight() adds up the
 * gauge separately. Nothing stops counting while the shards are read, so one text may hold a
 * request's status but not yet its duration.
 */
#include "serve/metrics.h"

#include "base/check.h"
#include "base/thread_slot.h"
#include "pricing/rate_years.h"

namespace zk::serve {

namespace {

// In the order of Route, whose values index this array in RouteName() and Text().
constexpr std::string_view kRouteNames[kRouteCount] = {
    "/v1/claims:price", "/v1/claims:priceBatch", "/v1/version", "/healthz", "/readyz", "/metrics", "/openapi.json",
    "other"};

// Microseconds as seconds, exactly: "0.000250".
std::string Seconds(std::uint64_t us) {
  // The remainder has at most six digits, so the padding length cannot go below 0: 2000350 gives
  // 2, then "350" behind three zeros, "2.000350".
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
void Bump(std::atomic<std::uint64_t>& c, std::uint64_t n = 1) { c.fetch_add(n, std::memory_order_relaxed); }

// Adds the counts of |from| to |into|, element by element.
template <typename A, std::size_t N>
void AddAll(const std::array<A, N>& from, std::array<std::uint64_t, N>& into) {
  for (std::size_t i = 0; i < N; ++i) into[i] += Get(from[i]);
}

}  // namespace

std::string_view RouteName(Route route) { return kRouteNames[static_cast<std::size_t>(route)]; }

Metrics::Metrics() : shards_(std::make_unique<Shard[]>(kMetricShards)) {}
Metrics::~Metrics() = default;

Metrics::Shard& Metrics::Mine() { return shards_[ThreadSlot(kMetricShards)]; }

void Metrics::EnterRequest() { Mine().in_flight.fetch_add(1, std::memory_order_relaxed); }
void Metrics::LeaveRequest() { Mine().in_flight.fetch_sub(1, std::memory_order_relaxed); }

// A request entered on one shard and left on another gives +1 and -1, which cancel once the shards
// are added; hence the signed type.
std::int64_t Metrics::in_flight() const {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < kMetricShards; ++i) n += shards_[i].in_flight.load(std::memory_order_relaxed);
  return n;
}

void Metrics::CountRequest(Route route, int status, std::chrono::microseconds duration) {
  // Keeps the index below within the 500 slots: 100 goes to slot 0, 599 to slot 499.
  ZK_CHECK(status >= 100 && status <= 599);
  auto& r = Mine().counts.routes[static_cast<std::size_t>(route)];
  Bump(r.by_status[static_cast<std::size_t>(status - 100)]);
  // A negative duration counts as 0; cast as it is, it would wrap to a huge number, land in the
  // last bucket and spoil the sum.
  const auto us = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  // Bounds are inclusive and a request bumps one bucket: 300 stops at 500 (slot 2), 100 at slot 0,
  // and a value above the last bound ends at slot 14, the +Inf bucket.
  std::size_t b = 0;
  while (b < kDurationBucketsUs.size() && us > kDurationBucketsUs[b]) ++b;
  Bump(r.buckets[b]);
  Bump(r.count);
  Bump(r.sum_us, us);
}

void Metrics::CountClaims(const ClaimCounts& counts) {
  auto& c = Mine().counts;
  for (std::size_t i = 0; i < c.claims_by_code.size(); ++i)
    if (counts.by_code[i] != 0) Bump(c.claims_by_code[i], counts.by_code[i]);
  if (counts.other_code != 0) Bump(c.claims_other_code, counts.other_code);
  for (std::size_t i = 0; i < c.claims_by_version.size(); ++i)
    if (counts.by_version[i] != 0) Bump(c.claims_by_version[i], counts.by_version[i]);
  if (counts.rejected != 0) Bump(c.claims_rejected, counts.rejected);
}

void Metrics::CountRefusal(http::RefusalReason reason, int status) {
  std::size_t slot = 0;
  while (slot < kRefusalStatuses.size() && kRefusalStatuses[slot] != status) ++slot;
  // A status not in the list leaves slot one past the array, so it must be stopped before it is
  // used as an index.
  ZK_CHECK(slot < kRefusalStatuses.size());
  Bump(Mine().counts.refusals[static_cast<std::size_t>(reason)][slot]);
}

void Metrics::Sum(Tally<std::uint64_t>& sum) const {
  for (std::size_t i = 0; i < kMetricShards; ++i) {
    const auto& c = shards_[i].counts;
    for (std::size_t r = 0; r < kRouteCount; ++r) {
      AddAll(c.routes[r].by_status, sum.routes[r].by_status);
      AddAll(c.routes[r].buckets, sum.routes[r].buckets);
      sum.routes[r].count += Get(c.routes[r].count);
      sum.routes[r].sum_us += Get(c.routes[r].sum_us);
    }
    AddAll(c.claims_by_code, sum.claims_by_code);
    sum.claims_other_code += Get(c.claims_other_code);
    AddAll(c.claims_by_version, sum.claims_by_version);
    sum.claims_rejected += Get(c.claims_rejected);
    for (std::size_t r = 0; r < c.refusals.size(); ++r) AddAll(c.refusals[r], sum.refusals[r]);
  }
}

std::string Metrics::Text() const {
  // On the heap because the status counts alone take 8 * 500 * 8 = 32000 bytes; make_unique also
  // zeroes it, as Sum() requires.
  const auto summed = std::make_unique<Tally<std::uint64_t>>();
  Sum(*summed);
  const Tally<std::uint64_t>& sum = *summed;
  std::string out;
  Head(out, "zkpps_requests_total", "counter", "Requests answered, by route and status.");
  for (std::size_t r = 0; r < kRouteCount; ++r)
    for (std::size_t s = 0; s < sum.routes[r].by_status.size(); ++s)
      if (const std::uint64_t n = sum.routes[r].by_status[s]; n != 0)
        out += "zkpps_requests_total{route=\"" + std::string(kRouteNames[r]) + "\",status=\"" +
               std::to_string(s + 100) + "\"} " + std::to_string(n) + "\n";
  Head(out, "zkpps_request_duration_seconds", "histogram", "Time from the request's head to its last byte answered.");
  for (std::size_t r = 0; r < kRouteCount; ++r) {
    const auto& rc = sum.routes[r];
    // A route without requests shows no histogram; one with requests shows all its buckets, empty
    // ones too.
    if (rc.count == 0) continue;
    const std::string route = "route=\"" + std::string(kRouteNames[r]) + "\"";
    // The format wants a bucket to include the ones below it, but the shards hold them apart.
    // Durations of 50, 300 and 2000000 print 1 at 0.000100, 2 from 0.000500 to 1.000000, and 3
    // from 5.000000 on.
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b <= kDurationBucketsUs.size(); ++b) {
      cumulative += rc.buckets[b];
      const std::string le = b < kDurationBucketsUs.size() ? Seconds(kDurationBucketsUs[b]) : "+Inf";
      out += "zkpps_request_duration_seconds_bucket{" + route + ",le=\"" + le + "\"} " + std::to_string(cumulative) + "\n";
    }
    out += "zkpps_request_duration_seconds_sum{" + route + "} " + Seconds(rc.sum_us) + "\n";
    out += "zkpps_request_duration_seconds_count{" + route + "} " + std::to_string(rc.count) + "\n";
  }
  Head(out, "zkpps_requests_in_flight", "gauge", "Requests being answered now.");
  out += "zkpps_requests_in_flight " + std::to_string(in_flight()) + "\n";
  Head(out, "zkpps_claims_total", "counter", "Claims priced, by return code.");
  // Two digits built by hand keep the leading zero: 2 becomes "02". The array's 100 slots keep c /
  // 10 at 9 or less.
  for (std::size_t c = 0; c < sum.claims_by_code.size(); ++c)
    if (const std::uint64_t n = sum.claims_by_code[c]; n != 0)
      out += "zkpps_claims_total{return_code=\"" + std::string(1, static_cast<char>('0' + c / 10)) +
             static_cast<char>('0' + c % 10) + "\"} " + std::to_string(n) + "\n";
  if (const std::uint64_t n = sum.claims_other_code; n != 0)
    out += "zkpps_claims_total{return_code=\"other\"} " + std::to_string(n) + "\n";
  Head(out, "zkpps_claims_by_rate_version_total", "counter", "Claims priced, by the rate version of their result.");
  // Slots from kCalcCount on are not looked up in kRateYears but shown as "other".
  for (std::size_t v = 0; v < sum.claims_by_version.size(); ++v)
    if (const std::uint64_t n = sum.claims_by_version[v]; n != 0)
      out += "zkpps_claims_by_rate_version_total{rate_version=\"" +
             std::string(v < static_cast<std::size_t>(kCalcCount) ? kRateYears[v].id : "other") + "\"} " +
             std::to_string(n) + "\n";
  Head(out, "zkpps_claims_rejected_total", "counter", "Claims that could not be read, answered with their reason.");
  // Printed even at 0, unlike the labelled counters, so the series is there from the first text.
  out += "zkpps_claims_rejected_total " + std::to_string(sum.claims_rejected) + "\n";
  Head(out, "zkpps_http_refusals_total", "counter",
       "Requests and connections refused before the service saw them, by reason and status (none: closed).");
  for (std::size_t r = 0; r < http::kRefusalReasonCount; ++r)
    for (std::size_t s = 0; s < kRefusalStatuses.size(); ++s)
      if (const std::uint64_t n = sum.refusals[r][s]; n != 0)
        out += "zkpps_http_refusals_total{reason=\"" +
               std::string(http::RefusalReasonName(static_cast<http::RefusalReason>(r))) + "\",status=\"" +
               (kRefusalStatuses[s] == 0 ? std::string("none") : std::to_string(kRefusalStatuses[s])) + "\"} " +
               std::to_string(n) + "\n";
  return out;
}

}  // namespace zk::serve
