/* A caller of an installed copy: prices one claim through ZKDRV100 and
 * prints the outcome, then the pricer libraries the process has loaded.
 *
 *   price_claim THRU-DATE
 *
 * The claim is the 10.0 worked example (independent facility, age 65,
 * 170.00 cm, 70.00 kg, special wage index 1.0000) with the given through
 * date. Output lines:
 *   status=<entry status> rtc=<PPS-RTC> version=<PPS-CALC-VERSION> rate=<PPS-COMPOSITE-RATE>
 *   error=<ZKDRV100_last_error()>
 *   handle status=... rtc=... version=... rate=...   the same claim through a pricer handle
 *   handle error=<zk_pricer_last_error()>
 *   loaded=<path of each libZK*.so mapped into the process>
 */
#include <stdio.h>
#include <string.h>

#include "zkpps.h"

static void put(char *record, int off, int len, const char *text) {
  memcpy(record + off, text, (size_t)len);
}

int main(int argc, char **argv) {
  char bill[ZK_BILL_RECORD_SIZE];
  char pps[ZK_PPS_RECORD_SIZE];
  char line[4096];
  char last[4096] = "";
  FILE *maps;
  int status;
  zk_pricer *handle;

  if (argc != 2 || strlen(argv[1]) != 8) {
    fprintf(stderr, "usage: price_claim CCYYMMDD\n");
    return 2;
  }
  /* The fresh-claim image, then the inputs. */
  memset(bill, ' ', sizeof bill);
  memset(bill + 6, '0', 34);
  memset(bill + 88, '0', 15);
  put(bill, ZK_BILL_REV_CODE_OFF, ZK_BILL_REV_CODE_LEN, "0821");
  put(bill, ZK_BILL_HEIGHT_OFF, ZK_BILL_HEIGHT_LEN, "000017000");
  put(bill, ZK_BILL_WEIGHT_OFF, ZK_BILL_WEIGHT_LEN, "000007000");
  put(bill, ZK_BILL_THRU_DATE_OFF, ZK_BILL_THRU_DATE_LEN, argv[1]);
  put(bill, ZK_BILL_BIRTH_DATE_OFF, ZK_BILL_BIRTH_DATE_LEN, "19450101");
  put(bill, ZK_BILL_MSA_CODE_OFF, ZK_BILL_MSA_CODE_LEN, "  01");
  put(bill, ZK_BILL_CBSA_CODE_OFF, ZK_BILL_CBSA_CODE_LEN, "   01");
  put(bill, ZK_BILL_SPECIAL_PMT_IND_OFF, ZK_BILL_SPECIAL_PMT_IND_LEN, "1");
  put(bill, ZK_BILL_PROVIDER_TYPE_OFF, ZK_BILL_PROVIDER_TYPE_LEN, "41");
  put(bill, ZK_BILL_SPECIAL_WAGE_INDEX_OFF, ZK_BILL_SPECIAL_WAGE_INDEX_LEN, "010000");

  status = ZKDRV100(bill, pps);
  printf("status=%d rtc=%.2s version=%.5s rate=%.9s\n", status, pps + ZK_PPS_RTC_OFF,
         pps + ZK_PPS_CALC_VERSION_OFF, pps + ZK_PPS_COMPOSITE_RATE_OFF);
  printf("error=%s\n", ZKDRV100_last_error());

  /* The same claim through a handle of its own. */
  handle = zk_pricer_new();
  if (handle == NULL) return 1;
  put(bill, ZK_BILL_THRU_DATE_OFF, ZK_BILL_THRU_DATE_LEN, argv[1]);
  put(bill, ZK_BILL_FACILITY_RATE_OFF, ZK_BILL_FACILITY_RATE_LEN, "000000000");
  status = zk_pricer_price(handle, bill, pps);
  printf("handle status=%d rtc=%.2s version=%.5s rate=%.9s\n", status, pps + ZK_PPS_RTC_OFF,
         pps + ZK_PPS_CALC_VERSION_OFF, pps + ZK_PPS_COMPOSITE_RATE_OFF);
  printf("handle error=%s\n", zk_pricer_last_error(handle));
  zk_pricer_free(handle);

  maps = fopen("/proc/self/maps", "r");
  if (maps == NULL) return 1;
  while (fgets(line, sizeof line, maps) != NULL) {
    const char *path = strchr(line, '/');
    if (path == NULL || strstr(path, "/libZK") == NULL || strcmp(path, last) == 0) continue;
    snprintf(last, sizeof last, "%s", path);
    printf("loaded=%s", path);
  }
  fclose(maps);
  return 0;
}
