// A stand-in pricer for the batch tests: a pure function of the claim that
// writes into both records the way a calculator does, so the tests see
// every column move without depending on the rates.
//
//   provider type "41" or "40": paid, "00", payment = the height's digits
//                 (so 000017550 pays 175.50), written back into the
//                 claim's facility rate; version "T01.0"
//   facility rate not zeros: "01", payment = the facility rate
//   anything else: "52", version "T01.0"
#ifndef ZK_TEST_SUPPORT_TEST_ENGINE_H_
#define ZK_TEST_SUPPORT_TEST_ENGINE_H_

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "batch/pricing_engine.h"

namespace zk::batch::testing {

class TestEngine : public PricingEngine {
 public:
  std::unique_ptr<ClaimPricer> NewPricer() override;
  std::string_view DataSetLabel() const override { return "sample"; }
  int pricers_made() const { return pricers_made_.load(); }

 private:
  std::atomic<int> pricers_made_{0};
};

// A claim record for the tests: fresh image with the given fields.
std::string TestClaim(std::string_view provider_type = "41", std::string_view height = "000017550",
                      std::string_view thru_date = "20100315", std::string_view facility_rate = "000000000");

}  // namespace zk::batch::testing

#endif  // ZK_TEST_SUPPORT_TEST_ENGINE_H_
