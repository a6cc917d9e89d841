#include "serve/metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace zk::serve {
namespace {

TEST(MetricsTest, TextShowsEveryCountByItsLabels) {
  Metrics m;
  m.CountRequest(Route::kPrice, 200, std::chrono::microseconds(300));
  m.CountRequest(Route::kPrice, 200, std::chrono::microseconds(2000000));
  m.CountRequest(Route::kPrice, 415, std::chrono::microseconds(50));
  ClaimCounts counts;
  counts.by_code[0] = 3;
  counts.by_code[98] = 1;
  counts.by_version[5] = 3;  // the newest rate year
  counts.rejected = 2;
  m.CountClaims(counts);
  m.EnterRequest();
  m.CountRefusal(http::RefusalReason::kHeadTooLarge, 431);
  m.CountRefusal(http::RefusalReason::kHeadTooLarge, 431);
  m.CountRefusal(http::RefusalReason::kConnections, 0);
  const std::string text = m.Text();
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

}  // namespace
}  // namespace zk::serve
