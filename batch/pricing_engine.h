// What a batch run prices with: an engine that hands every worker thread a
// pricer of its own. A pricer prices one claim at a time, like the entry
// ZKDRV100, and shares no working storage with the pricers of other
// threads, so threads never wait for each other and a claim's result does
// not depend on which thread priced it.
#ifndef ZK_BATCH_PRICING_ENGINE_H_
#define ZK_BATCH_PRICING_ENGINE_H_

#include <memory>
#include <string>
#include <string_view>

#include "pricing/records.h"

namespace zk::batch {

class ClaimPricer {
 public:
  virtual ~ClaimPricer() = default;
  // Prices one claim: `pps` is fully rewritten, `bill` receives the
  // outputs of the call. Never fails: every outcome is in pps.rtc.
  virtual void Price(BillRecord& bill, PpsRecord& pps) = 0;
};

class PricingEngine {
 public:
  virtual ~PricingEngine() = default;
  // A pricer for one thread. Called before the run starts, once per thread.
  virtual std::unique_ptr<ClaimPricer> NewPricer() = 0;
  // The reference data set the payments come from: "sample" or "official".
  virtual std::string_view DataSetLabel() const = 0;
  // Its name, revision and short fingerprint ("sample revision 1
  // (fingerprint 8a74d72b6acb)"), shown with the label; "" for none.
  virtual std::string DataSetTitle() const { return {}; }
};

}  // namespace zk::batch

#endif  // ZK_BATCH_PRICING_ENGINE_H_
