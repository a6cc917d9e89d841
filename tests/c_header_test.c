/* The public header compiles as C and prices a claim through a calculator
 * entry using nothing but the header's sizes and offsets. */
#include <stdio.h>
#include <string.h>

#include "zkpps.h"

/* Fixes the record sizes at compile time, then prices one adult claim of 2010 through ZKCAL100 and
   checks the return code and the payment of 140.14. Each failure has its own exit status: 1 for
   the call, 2 for the return code, 3 for the payment. */
_Static_assert(ZK_BILL_RECORD_SIZE == 123, "claim record size");
_Static_assert(ZK_PPS_RECORD_SIZE == 108, "result record size");
_Static_assert(ZK_BILL_DETAIL_FLAG_OFF + ZK_BILL_DETAIL_FLAG_LEN == ZK_BILL_RECORD_SIZE, "claim end");
_Static_assert(ZK_PPS_DETAIL_CBSA_SHARE_OFF + ZK_PPS_DETAIL_CBSA_SHARE_LEN == ZK_PPS_RECORD_SIZE,
               "result end");

/* Copies exactly len bytes and no terminator, so text must hold at least len characters. */
static void put(char *record, int off, int len, const char *text) {
  memcpy(record + off, text, (size_t)len);
}

int main(void) {
  char bill[ZK_BILL_RECORD_SIZE];
  char pps[ZK_PPS_RECORD_SIZE];
  char msa[ZK_MSA_RATE_DATA_SIZE + 1] = "    20050401000000000000";
  char cbsa[ZK_CBSA_WAGE_DATA_SIZE + 1] = "     20100101010000";
  memset(bill, ' ', sizeof bill);
  /* The digit ranges are zeroed after the whole record is blanked, and the fields are put last;
     another order would wipe them. */
  memset(bill + 6, '0', 34);
  memset(bill + 88, '0', 15);
  put(bill, ZK_BILL_REV_CODE_OFF, ZK_BILL_REV_CODE_LEN, "0821");
  put(bill, ZK_BILL_HEIGHT_OFF, ZK_BILL_HEIGHT_LEN, "000017000");
  put(bill, ZK_BILL_WEIGHT_OFF, ZK_BILL_WEIGHT_LEN, "000007000");
  put(bill, ZK_BILL_THRU_DATE_OFF, ZK_BILL_THRU_DATE_LEN, "20100615");
  put(bill, ZK_BILL_BIRTH_DATE_OFF, ZK_BILL_BIRTH_DATE_LEN, "19450101");
  put(bill, ZK_BILL_PROVIDER_TYPE_OFF, ZK_BILL_PROVIDER_TYPE_LEN, "41");
  if (ZKCAL100(bill, pps, msa, cbsa) != ZK_STATUS_OK) return 1;
  if (memcmp(pps + ZK_PPS_RTC_OFF, ZK_RTC_CLAIM_PAID, ZK_PPS_RTC_LEN) != 0) return 2;
  if (memcmp(pps + ZK_PPS_COMPOSITE_RATE_OFF, "000014014", ZK_PPS_COMPOSITE_RATE_LEN) != 0) {
    fprintf(stderr, "payment %.9s\n", pps + ZK_PPS_COMPOSITE_RATE_OFF);
    return 3;
  }
  return 0;
}
