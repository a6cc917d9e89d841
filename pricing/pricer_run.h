// Claims priced one after the other through a pricer handle as one run,
// for the library's entries that price many claims in one call: the
// handle's reason is that of the run's first claim that got "97".
#ifndef ZK_PRICING_PRICER_RUN_H_
#define ZK_PRICING_PRICER_RUN_H_

#include "zkpps.h"

namespace zk {

// Starts a run: the handle's reason becomes "".
void StartPricerRun(zk_pricer& p);

// Prices one claim of the run and returns the run's status so far:
// `run_status` (ZK_STATUS_OK until a claim got "97"), or this claim's
// status when it is the first to fail, whose reason the handle then keeps.
int PriceInRun(zk_pricer& p, char* bill_record, char* pps_record, int run_status);

}  // namespace zk

#endif  // ZK_PRICING_PRICER_RUN_H_
