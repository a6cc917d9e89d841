// Claims priced one after the other through a pricer handle as one run,
// for the entries that price many claims in one call and the batch
// workers: the handle's reason is that of the run's first claim that got
// "97". Inline: they run for every claim.
#ifndef ZK_PRICING_PRICER_RUN_H_
#define ZK_PRICING_PRICER_RUN_H_

#include "pricing/pricer_handle.h"
#include "zkpps.h"

namespace zk {

// Starts a run: the handle's reason becomes "".
inline void StartPricerRun(zk_pricer& p) { p.last_error[0] = '\0'; }

// Prices one claim of the run and returns the run's status so far:
// `run_status` (ZK_STATUS_OK until a claim got "97"), or this claim's
// status when it is the first to fail, whose reason the handle then keeps.
inline int PriceInRun(zk_pricer& p, char* bill_record, char* pps_record, int run_status) {
  const int one = p.Price(bill_record, pps_record);
  if (one == ZK_STATUS_OK || run_status != ZK_STATUS_OK) [[likely]]
    return run_status;
  p.KeepReason();
  return one;
}

}  // namespace zk

#endif  // ZK_PRICING_PRICER_RUN_H_
