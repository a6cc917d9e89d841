// A batch worker's pricer over a pricer handle of zkpps.h: the claims it
// prices are one run of the handle (pricing/pricer_run.h), which keeps the
// reason of the first claim that got "97".
#ifndef ZK_BATCH_HANDLE_PRICER_H_
#define ZK_BATCH_HANDLE_PRICER_H_

#include "batch/pricing_engine.h"
#include "pricing/pricer_run.h"
#include "zkpps.h"

namespace zk::batch {

class HandlePricer : public ClaimPricer {
 public:
  // REQUIRES: `p` outlives the pricer and is used by no other thread meanwhile.
  explicit HandlePricer(zk_pricer& p) : p_(p) { StartPricerRun(p_); }
  void Price(BillRecord& bill, PpsRecord& pps) override {
    status_ = PriceInRun(p_, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps), status_);
  }

 private:
  zk_pricer& p_;
  int status_ = ZK_STATUS_OK;
};

}  // namespace zk::batch

#endif  // ZK_BATCH_HANDLE_PRICER_H_
