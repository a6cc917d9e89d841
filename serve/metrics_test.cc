/*
 * Checks the counters through the text they produce. One test records known values from a single
 * thread and looks for the exact lines they must give; the other has more threads than shards
 * count at once and expects exact totals. The text is searched for whole lines rather than
 * compared in full, so the order of the metrics is not tested.
 */
#include "serve/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zk::serve {
namespace {

TEST(MetricsTest, TextShowsEveryCountByItsLabels) {
  Metrics m;
  // The three durations fall in three different buckets, and their sum, 2000350 microseconds, must
  // print as 2.000350.
  m.CountRequest(Route::kPrice, 200, std::chrono::microseconds(300));
  m.CountRequest(Route::kPrice, 200, std::chrono::microseconds(2000000));
  m.CountRequest(Route::kPrice, 415, std::chrono::microseconds(50));
  ClaimCounts counts;
  // Code 0 must be padded to "00", while 98 already has two digits.
  counts.by_code[0] = 3;
  counts.by_code[98] = 1;
  counts.by_version[5] = 3;  // the newest rate year
  counts.rejected = 2;
  m.CountClaims(counts);
  // Not left again in this test, so the gauge must show 1.
  m.EnterRequest();
  m.CountRefusal(http::RefusalReason::kHeadTooLarge, 431);
  m.CountRefusal(http::RefusalReason::kHeadTooLarge, 431);
  m.CountRefusal(http::RefusalReason::kConnections, 0);
  const std::string text = m.Text();
  // The sample lines end in a newline, so that a count of 2 is not found in 20 or 21.
  for (const char* line : {
           "zkpps_requests_total{route=\"/v1/claims:price\",status=\"200\"} 2\n",
           "zkpps_requests_total{route=\"/v1/claims:price\",status=\"415\"} 1\n",
           "zkpps_request_duration_seconds_bucket{route=\"/v1/claims:price\",le=\"0.000100\"} 1\n",
           "zkpps_request_duration_seconds_bucket{route=\"/v1/claims:price\",le=\"0.000500\"} 2\n",
           "zkpps_request_duration_seconds_bucket{route=\"/v1/claims:price\",le=\"1.000000\"} 2\n",
           "zkpps_request_duration_seconds_bucket{route=\"/v1/claims:price\",le=\"+Inf\"} 3\n",
           "zkpps_request_duration_seconds_sum{route=\"/v1/claims:price\"} 2.000350\n",
           "zkpps_request_duration_seconds_count{route=\"/v1/claims:price\"} 3\n",
           "zkpps_requests_in_flight 1\n",
           "zkpps_claims_total{return_code=\"00\"} 3\n",
           "zkpps_claims_total{return_code=\"98\"} 1\n",
           "zkpps_claims_by_rate_version_total{rate_version=\"C10.0\"} 3\n",
           "zkpps_claims_rejected_total 2\n",
           "# TYPE zkpps_request_duration_seconds histogram\n",
           "zkpps_http_refusals_total{reason=\"head_too_large\",status=\"431\"} 2\n",
           "zkpps_http_refusals_total{reason=\"connections\",status=\"none\"} 1\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("route=\"/healthz\""), std::string::npos);  // nothing counted, nothing shown
}

TEST(MetricsTest, CountsOfManyThreadsAreSummed) {
  Metrics m;
  // 20 threads on 16 shards, so the expected totals are 2000 requests, 2000 claims and 20
  // refusals.
  constexpr int kThreads = static_cast<int>(kMetricShards) + 4;  // some share a shard
  m.EnterRequest();  // left on another thread
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&m, t] {
      // One thread alone leaves, to match the single EnterRequest() above.
      if (t == 0) m.LeaveRequest();
      ClaimCounts counts;
      counts.by_code[2] = 1;
      for (int i = 0; i < 100; ++i) {
        m.CountRequest(Route::kHealthz, 200, std::chrono::microseconds(10));
        m.CountClaims(counts);
      }
      m.CountRefusal(http::RefusalReason::kBadRequest, 400);
    });
  }
  // The totals are exact only after joining: a text made earlier could miss counts still to come.
  for (std::thread& t : threads) t.join();
  const std::string text = m.Text();
  const std::string total = std::to_string(100 * kThreads);
  for (const std::string& line : {
           "zkpps_requests_total{route=\"/healthz\",status=\"200\"} " + total + "\n",
           "zkpps_request_duration_seconds_count{route=\"/healthz\"} " + total + "\n",
           "zkpps_claims_total{return_code=\"02\"} " + total + "\n",
           "zkpps_http_refusals_total{reason=\"bad_request\",status=\"400\"} " + std::to_string(kThreads) + "\n",
           std::string("zkpps_requests_in_flight 0\n"),
       })
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(m.in_flight(), 0);
}

}  // namespace
}  // namespace zk::serve
