/*
 * Carries a run's first failure in two places: the status handed from claim to claim and the
 * handle's last_error.
 */
#include "pricing/pricer_run.h"

#include "pricing/pricer_handle.h"

void zk::StartPricerRun(zk_pricer& p) { p.last_error[0] = '\0'; }

int zk::PriceInRun(zk_pricer& p, char* bill_record, char* pps_record, int run_status) {
  const int one = p.Price(bill_record, pps_record);
  if (one == ZK_STATUS_OK || run_status != ZK_STATUS_OK) return run_status;
  p.KeepReason();
  return one;
}
