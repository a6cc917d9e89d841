/* zkpps.h: the C interface of the dialysis-facility claim pricer.
 *
 * Conventions, stated once for every entry below:
 *  1. A record is a fixed number of characters with no terminator, no
 *     length prefix and no padding. Callers pass a pointer to the first
 *     character; the entry reads and writes the caller's storage directly
 *     and never copies or keeps the pointer after it returns.
 *  2. Offsets are 0-based, in characters. ZK_<RECORD>_<FIELD>_OFF and
 *     ZK_<RECORD>_<FIELD>_LEN give each field; ZK_<RECORD>_SIZE the record.
 *  3. Numeric fields are display digits '0'-'9' with an implied decimal
 *     point and no sign; dates are CCYYMMDD.
 *  4. Every outcome, good or bad, is the two-digit return code at
 *     offset 0 of the result record (the ZK_RTC_* values). Codes below
 *     "50" mean paid.
 *  5. Every entry returns ZK_STATUS_OK (0), with two exceptions: an entry
 *     that prices through the driver returns ZK_STATUS_CALC_UNAVAILABLE
 *     when it cannot locate a calculator (the claim's code is then "97"),
 *     and a pricer-handle entry given a null handle or record returns
 *     ZK_STATUS_BAD_ARGUMENT and touches nothing.
 *  6. Threads. ZKDRV100 prices through one driver shared by the whole
 *     process: it may be called from any number of threads, and overlapping
 *     calls wait for each other, so each is priced as if it were alone.
 *     ZKDRV100_last_error answers for the calling thread's last call. To
 *     price in parallel, give each thread a pricer handle: a handle has
 *     rate records and calculator bindings of its own, so any number of
 *     handles may be used at once, but one handle by one thread at a time.
 *     A sequence of claims priced through a new handle gives exactly the
 *     bytes the same sequence gives through ZKDRV100 in a new process. The
 *     calculator entries keep nothing between calls and may be called from
 *     any number of threads at once.
 *  7. Ownership. The caller owns a handle from zk_pricer_new until it
 *     passes it to zk_pricer_free, and then must not use it again. A text
 *     an entry returns belongs to the library: the driver's stays valid
 *     until the calling thread's next ZKDRV100 call or its end, a handle's
 *     until the handle's next call or its release, zk_data_set's for the
 *     life of the process.
 *  8. Nothing is allocated on the heap per call once a handle, or the
 *     driver and the calling thread, have priced a claim of each window
 *     (the first claim of a window binds its calculator).
 */
#ifndef ZKPPS_H
#define ZKPPS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZK_EXPORT __attribute__((visibility("default")))
#else
#define ZK_EXPORT
#endif

/* ---- The claim record (123 characters). ---- */
#define ZK_BILL_RECORD_SIZE 123
#define ZK_BILL_COND_CODE_OFF 0
#define ZK_BILL_COND_CODE_LEN 2
#define ZK_BILL_REV_CODE_OFF 2
#define ZK_BILL_REV_CODE_LEN 4
#define ZK_BILL_HEIGHT_OFF 6 /* 9(7)V99 centimetres */
#define ZK_BILL_HEIGHT_LEN 9
#define ZK_BILL_WEIGHT_OFF 15 /* 9(7)V99 kilograms */
#define ZK_BILL_WEIGHT_LEN 9
#define ZK_BILL_THRU_DATE_OFF 24
#define ZK_BILL_THRU_DATE_LEN 8
#define ZK_BILL_BIRTH_DATE_OFF 32
#define ZK_BILL_BIRTH_DATE_LEN 8
#define ZK_BILL_DETAIL_DRUG_FACTOR_OFF 40 /* 9V9(4) */
#define ZK_BILL_DETAIL_DRUG_FACTOR_LEN 5
#define ZK_BILL_DETAIL_MSA_AMOUNT_OFF 45 /* 9(4)V99 */
#define ZK_BILL_DETAIL_MSA_AMOUNT_LEN 6
#define ZK_BILL_DETAIL_CBSA_AMOUNT_OFF 51 /* 9(4)V99 */
#define ZK_BILL_DETAIL_CBSA_AMOUNT_LEN 6
#define ZK_BILL_SPARE1_OFF 57
#define ZK_BILL_SPARE1_LEN 3
#define ZK_BILL_SPARE2_OFF 60
#define ZK_BILL_SPARE2_LEN 16
#define ZK_BILL_MSA_CODE_OFF 76
#define ZK_BILL_MSA_CODE_LEN 4
#define ZK_BILL_CBSA_CODE_OFF 80
#define ZK_BILL_CBSA_CODE_LEN 5
#define ZK_BILL_SPECIAL_PMT_IND_OFF 85
#define ZK_BILL_SPECIAL_PMT_IND_LEN 1
#define ZK_BILL_PROVIDER_TYPE_OFF 86
#define ZK_BILL_PROVIDER_TYPE_LEN 2
#define ZK_BILL_SPECIAL_WAGE_INDEX_OFF 88 /* 99V9(4) */
#define ZK_BILL_SPECIAL_WAGE_INDEX_LEN 6
#define ZK_BILL_FACILITY_RATE_OFF 94 /* 9(7)V99 */
#define ZK_BILL_FACILITY_RATE_LEN 9
#define ZK_BILL_DETAIL_BASE_RATE_OFF 103 /* 9(4)V99 */
#define ZK_BILL_DETAIL_BASE_RATE_LEN 6
#define ZK_BILL_DETAIL_HEMO_CAPD_OFF 109
#define ZK_BILL_DETAIL_HEMO_CAPD_LEN 8
#define ZK_BILL_DETAIL_AGE_OFF 117 /* 999 */
#define ZK_BILL_DETAIL_AGE_LEN 3
#define ZK_BILL_SPARE3_OFF 120
#define ZK_BILL_SPARE3_LEN 2
#define ZK_BILL_DETAIL_FLAG_OFF 122 /* "T" asks for detail values */
#define ZK_BILL_DETAIL_FLAG_LEN 1

/* ---- The result record (108 characters). ---- */
#define ZK_PPS_RECORD_SIZE 108
#define ZK_PPS_RTC_OFF 0
#define ZK_PPS_RTC_LEN 2
#define ZK_PPS_MSA_CODE_OFF 2
#define ZK_PPS_MSA_CODE_LEN 4
#define ZK_PPS_CBSA_CODE_OFF 6
#define ZK_PPS_CBSA_CODE_LEN 5
#define ZK_PPS_WAGE_ADJ_RATE_OFF 11 /* 9(4)V99 */
#define ZK_PPS_WAGE_ADJ_RATE_LEN 6
#define ZK_PPS_COMPOSITE_RATE_OFF 17 /* 9(7)V99: the payment per treatment */
#define ZK_PPS_COMPOSITE_RATE_LEN 9
#define ZK_PPS_CALC_VERSION_OFF 26
#define ZK_PPS_CALC_VERSION_LEN 5
#define ZK_PPS_COND_CODE_OFF 31
#define ZK_PPS_COND_CODE_LEN 2
#define ZK_PPS_REV_CODE_OFF 33
#define ZK_PPS_REV_CODE_LEN 4
#define ZK_PPS_DETAIL_MSA_RATE_OFF 37 /* 9(4)V99 */
#define ZK_PPS_DETAIL_MSA_RATE_LEN 6
#define ZK_PPS_DETAIL_WAGE_INDEX_OFF 43 /* 99V9(4) */
#define ZK_PPS_DETAIL_WAGE_INDEX_LEN 6
#define ZK_PPS_DETAIL_LABOR_SHARE_OFF 49 /* 9V9(5) */
#define ZK_PPS_DETAIL_LABOR_SHARE_LEN 6
#define ZK_PPS_SPARE1_OFF 55
#define ZK_PPS_SPARE1_LEN 2
#define ZK_PPS_LABOR_SHARE_OFF 57 /* 9V9(5) */
#define ZK_PPS_LABOR_SHARE_LEN 6
#define ZK_PPS_NONLABOR_SHARE_OFF 63 /* 9V9(5) */
#define ZK_PPS_NONLABOR_SHARE_LEN 6
#define ZK_PPS_AGE_FACTOR_OFF 69 /* 9V999 */
#define ZK_PPS_AGE_FACTOR_LEN 4
#define ZK_PPS_BSA_FACTOR_OFF 73 /* 9V9(4) */
#define ZK_PPS_BSA_FACTOR_LEN 5
#define ZK_PPS_BMI_FACTOR_OFF 78 /* 9V9(4) */
#define ZK_PPS_BMI_FACTOR_LEN 5
#define ZK_PPS_BUDGET_NEUTRALITY_OFF 83 /* 9V9(4) */
#define ZK_PPS_BUDGET_NEUTRALITY_LEN 5
#define ZK_PPS_SPARE2_OFF 88
#define ZK_PPS_SPARE2_LEN 14
#define ZK_PPS_DETAIL_MSA_SHARE_OFF 102 /* 9V99 */
#define ZK_PPS_DETAIL_MSA_SHARE_LEN 3
#define ZK_PPS_DETAIL_CBSA_SHARE_OFF 105 /* 9V99 */
#define ZK_PPS_DETAIL_CBSA_SHARE_LEN 3

/* ---- The driver's rate records, lent to a calculator for one call. ---- */
#define ZK_MSA_RATE_DATA_SIZE 24
#define ZK_MSA_RATE_CODE_OFF 0
#define ZK_MSA_RATE_CODE_LEN 4
#define ZK_MSA_RATE_EFF_DATE_OFF 4
#define ZK_MSA_RATE_EFF_DATE_LEN 8
#define ZK_MSA_HOSP_RATE_OFF 12 /* 9(4)V99 */
#define ZK_MSA_HOSP_RATE_LEN 6
#define ZK_MSA_INDEP_RATE_OFF 18 /* 9(4)V99 */
#define ZK_MSA_INDEP_RATE_LEN 6

#define ZK_CBSA_WAGE_DATA_SIZE 19
#define ZK_CBSA_WAGE_CODE_OFF 0
#define ZK_CBSA_WAGE_CODE_LEN 5
#define ZK_CBSA_WAGE_EFF_DATE_OFF 5
#define ZK_CBSA_WAGE_EFF_DATE_LEN 8
#define ZK_CBSA_WAGE_INDEX_OFF 13 /* 99V9(4) */
#define ZK_CBSA_WAGE_INDEX_LEN 6

/* ---- Return codes (two characters at ZK_PPS_RTC_OFF). ---- */
#define ZK_RTC_CLAIM_PAID "00"
#define ZK_RTC_RATE_ON_BILL "01"
#define ZK_RTC_FACILITY_RATE_PROB "50"
#define ZK_RTC_PROVIDER_TYPE_PROB "52"
#define ZK_RTC_SPECIAL_PMT_PROB "53"
#define ZK_RTC_BIRTH_PROB "54"
#define ZK_RTC_WEIGHT_PROB "55"
#define ZK_RTC_HEIGHT_PROB "56"
#define ZK_RTC_REV_CENTER_PROB "57"
#define ZK_RTC_COND_CODE_PROB "58"
#define ZK_RTC_MSA_CBSA_PROB "60"
#define ZK_RTC_CBSA_TABLE_PROB "61"
#define ZK_RTC_CBSA_YEAR_PROB "62"
#define ZK_RTC_EXCEED_HEIGHT_PROB "71"
#define ZK_RTC_EXCEED_WEIGHT_PROB "72"
#define ZK_RTC_CALC_UNAVAILABLE "97" /* the rate year's calculator could not be loaded */
#define ZK_RTC_THRU_DATE_PROB "98"

/* ---- Entry statuses. ---- */
#define ZK_STATUS_OK 0
#define ZK_STATUS_CALC_UNAVAILABLE 1
#define ZK_STATUS_BAD_ARGUMENT 2

/* The pricing driver: screens the claim, looks up its wage areas and calls
 * the calculator of its rate year. */
ZK_EXPORT int ZKDRV100(char *bill_record, char *pps_record);

/* Why the calling thread's last ZKDRV100 call returned
 * ZK_STATUS_CALC_UNAVAILABLE, as a NUL-terminated text; "" when it did
 * not. */
ZK_EXPORT const char *ZKDRV100_last_error(void);

/* The wage-area data set the driver was built with: "sample" or
 * "official". */
ZK_EXPORT const char *zk_data_set(void);

/* ---- Pricer handles: a driver of the caller's own (libZKDRV100.so). ---- */
typedef struct zk_pricer zk_pricer;

/* A new handle whose rate records are as ZKDRV100's in a new process and
 * which has bound no calculator yet; NULL only when out of memory. */
ZK_EXPORT zk_pricer *zk_pricer_new(void);

/* Prices one claim through the handle: the contract, statuses and bytes
 * of ZKDRV100. */
ZK_EXPORT int zk_pricer_price(zk_pricer *p, char *bill_record, char *pps_record);

/* Prices `count` claims, one after the other, as `count` calls of
 * zk_pricer_price would: claim i is the 123 characters at
 * bill_records + i * ZK_BILL_RECORD_SIZE, its result goes to
 * pps_records + i * ZK_PPS_RECORD_SIZE. Returns ZK_STATUS_CALC_UNAVAILABLE
 * when any claim got "97" (every claim is still priced);
 * zk_pricer_last_error then gives the first such claim's reason. */
ZK_EXPORT int zk_pricer_price_many(zk_pricer *p, char *bill_records, char *pps_records, size_t count);

/* Why the handle's last call returned ZK_STATUS_CALC_UNAVAILABLE, as a
 * NUL-terminated text; "" when it did not. */
ZK_EXPORT const char *zk_pricer_last_error(const zk_pricer *p);

/* Releases the handle; NULL is ignored. */
ZK_EXPORT void zk_pricer_free(zk_pricer *p);

/* The rate-year calculators, one library each, with the driver's rate data. */
ZK_EXPORT int ZKCAL062(char *bill_record, char *pps_record, char *msa_rate_data, char *cbsa_wage_data);
ZK_EXPORT int ZKCAL070(char *bill_record, char *pps_record, char *msa_rate_data, char *cbsa_wage_data);
ZK_EXPORT int ZKCAL071(char *bill_record, char *pps_record, char *msa_rate_data, char *cbsa_wage_data);
ZK_EXPORT int ZKCAL080(char *bill_record, char *pps_record, char *msa_rate_data, char *cbsa_wage_data);
ZK_EXPORT int ZKCAL091(char *bill_record, char *pps_record, char *msa_rate_data, char *cbsa_wage_data);
ZK_EXPORT int ZKCAL100(char *bill_record, char *pps_record, char *msa_rate_data, char *cbsa_wage_data);

#ifdef __cplusplus
}
#endif

#endif /* ZKPPS_H */
