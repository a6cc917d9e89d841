/* A calculator library planted where a driver that worked out its own
 * directory too late would look: it answers with a version and a rate no
 * real calculator gives, so a test sees at once that it was bound. */
#include <string.h>

#include "zkpps.h"

ZK_EXPORT int ZKCAL100(char *bill, char *pps, char *msa, char *cbsa) {
  (void)bill;
  (void)msa;
  (void)cbsa;
  memcpy(pps + ZK_PPS_RTC_OFF, "00", 2);
  memcpy(pps + ZK_PPS_COMPOSITE_RATE_OFF, "999999999", 9);
  memcpy(pps + ZK_PPS_CALC_VERSION_OFF, "PLANT", 5);
  return 0;
}
