// The four fixed-layout records that cross every boundary of the pricer.
// Layouts and field meanings: include/zkpps.h, which callers in C use; the
// structs below lay the same bytes out for C++ and the compiler proves that
// both agree, field by field.
#ifndef ZK_PRICING_RECORDS_H_
#define ZK_PRICING_RECORDS_H_

#include <cstddef>
#include <cstring>

#include "zkpps.h"

namespace zk {

// The claim, 123 display characters, owned by the caller.
struct BillRecord {
  char cond_code[2];           // "73" training, "74" home dialysis, spaces
  char rev_code[4];            // "0821", "0831", "0841", "0851", "0880", "0881"
  char height[9];              // 9(7)V99 centimetres
  char weight[9];              // 9(7)V99 kilograms
  char thru_date[8];           // CCYYMMDD
  char birth_date[8];          // CCYYMMDD
  char detail_drug_factor[5];  // out, detail: 9V9(4)
  char detail_msa_amount[6];   // out, detail: 9(4)V99, low-order digits
  char detail_cbsa_amount[6];  // out, detail: 9(4)V99, low-order digits
  char spare1[3];              // end of detail group 1
  char spare2[16];             // never used
  char msa_code[4];
  char cbsa_code[5];
  char special_pmt_ind[1];     // "1": use special_wage_index
  char provider_type[2];       // "40"/"05" hospital-based, "41" independent
  char special_wage_index[6];  // 99V9(4)
  char facility_rate[9];       // in: rate to pay; out: case-mix adjusted rate
  char detail_base_rate[6];    // out, detail: 9(4)V99
  char detail_hemo_capd[8];    // out, detail: add-on or home-dialysis ratio
  char detail_age[3];          // out, detail: 999
  char spare3[2];              // part of detail group 2
  char detail_flag[1];         // "T" asks for detail values
};

// The result, 108 display characters, owned by the caller.
struct PpsRecord {
  char rtc[2];
  char msa_code[4];
  char cbsa_code[5];
  char wage_adj_rate[6];       // 9(4)V99, low-order digits
  char composite_rate[9];      // 9(7)V99, the payment per treatment
  char calc_version[5];
  char cond_code[2];
  char rev_code[4];
  char detail_msa_rate[6];     // 9(4)V99
  char detail_wage_index[6];   // 99V9(4)
  char detail_labor_share[6];  // 9V9(5)
  char spare1[2];              // end of the result detail area
  char labor_share[6];         // 9V9(5)
  char nonlabor_share[6];      // 9V9(5)
  char age_factor[4];          // 9V999
  char bsa_factor[5];          // 9V9(4)
  char bmi_factor[5];          // 9V9(4)
  char budget_neutrality[5];   // 9V9(4)
  char spare2[14];             // start of the result tail
  char detail_msa_share[3];    // 9V99
  char detail_cbsa_share[3];   // 9V99
};

// The 2005 MSA composite rates of the claim, filled by the driver.
struct MsaRateData {
  char rate_code[4];      // never written: spaces
  char rate_eff_date[8];
  char hosp_rate[6];      // 9(4)V99
  char indep_rate[6];     // 9(4)V99
};

// The CBSA wage index of the claim's year, filled by the driver.
struct CbsaWageData {
  char wage_code[5];      // never written: spaces
  char wage_eff_date[8];
  char wage_index[6];     // 99V9(4)
};

#define ZK_ASSERT_FIELD(Type, member, OFF, LEN)                \
  static_assert(offsetof(Type, member) == (OFF), #member);     \
  static_assert(sizeof(Type::member) == (LEN), #member)

static_assert(sizeof(BillRecord) == ZK_BILL_RECORD_SIZE);
ZK_ASSERT_FIELD(BillRecord, cond_code, ZK_BILL_COND_CODE_OFF, ZK_BILL_COND_CODE_LEN);
ZK_ASSERT_FIELD(BillRecord, rev_code, ZK_BILL_REV_CODE_OFF, ZK_BILL_REV_CODE_LEN);
ZK_ASSERT_FIELD(BillRecord, height, ZK_BILL_HEIGHT_OFF, ZK_BILL_HEIGHT_LEN);
ZK_ASSERT_FIELD(BillRecord, weight, ZK_BILL_WEIGHT_OFF, ZK_BILL_WEIGHT_LEN);
ZK_ASSERT_FIELD(BillRecord, thru_date, ZK_BILL_THRU_DATE_OFF, ZK_BILL_THRU_DATE_LEN);
ZK_ASSERT_FIELD(BillRecord, birth_date, ZK_BILL_BIRTH_DATE_OFF, ZK_BILL_BIRTH_DATE_LEN);
ZK_ASSERT_FIELD(BillRecord, detail_drug_factor, ZK_BILL_DETAIL_DRUG_FACTOR_OFF, ZK_BILL_DETAIL_DRUG_FACTOR_LEN);
ZK_ASSERT_FIELD(BillRecord, detail_msa_amount, ZK_BILL_DETAIL_MSA_AMOUNT_OFF, ZK_BILL_DETAIL_MSA_AMOUNT_LEN);
ZK_ASSERT_FIELD(BillRecord, detail_cbsa_amount, ZK_BILL_DETAIL_CBSA_AMOUNT_OFF, ZK_BILL_DETAIL_CBSA_AMOUNT_LEN);
ZK_ASSERT_FIELD(BillRecord, spare1, ZK_BILL_SPARE1_OFF, ZK_BILL_SPARE1_LEN);
ZK_ASSERT_FIELD(BillRecord, spare2, ZK_BILL_SPARE2_OFF, ZK_BILL_SPARE2_LEN);
ZK_ASSERT_FIELD(BillRecord, msa_code, ZK_BILL_MSA_CODE_OFF, ZK_BILL_MSA_CODE_LEN);
ZK_ASSERT_FIELD(BillRecord, cbsa_code, ZK_BILL_CBSA_CODE_OFF, ZK_BILL_CBSA_CODE_LEN);
ZK_ASSERT_FIELD(BillRecord, special_pmt_ind, ZK_BILL_SPECIAL_PMT_IND_OFF, ZK_BILL_SPECIAL_PMT_IND_LEN);
ZK_ASSERT_FIELD(BillRecord, provider_type, ZK_BILL_PROVIDER_TYPE_OFF, ZK_BILL_PROVIDER_TYPE_LEN);
ZK_ASSERT_FIELD(BillRecord, special_wage_index, ZK_BILL_SPECIAL_WAGE_INDEX_OFF, ZK_BILL_SPECIAL_WAGE_INDEX_LEN);
ZK_ASSERT_FIELD(BillRecord, facility_rate, ZK_BILL_FACILITY_RATE_OFF, ZK_BILL_FACILITY_RATE_LEN);
ZK_ASSERT_FIELD(BillRecord, detail_base_rate, ZK_BILL_DETAIL_BASE_RATE_OFF, ZK_BILL_DETAIL_BASE_RATE_LEN);
ZK_ASSERT_FIELD(BillRecord, detail_hemo_capd, ZK_BILL_DETAIL_HEMO_CAPD_OFF, ZK_BILL_DETAIL_HEMO_CAPD_LEN);
ZK_ASSERT_FIELD(BillRecord, detail_age, ZK_BILL_DETAIL_AGE_OFF, ZK_BILL_DETAIL_AGE_LEN);
ZK_ASSERT_FIELD(BillRecord, spare3, ZK_BILL_SPARE3_OFF, ZK_BILL_SPARE3_LEN);
ZK_ASSERT_FIELD(BillRecord, detail_flag, ZK_BILL_DETAIL_FLAG_OFF, ZK_BILL_DETAIL_FLAG_LEN);

static_assert(sizeof(PpsRecord) == ZK_PPS_RECORD_SIZE);
ZK_ASSERT_FIELD(PpsRecord, rtc, ZK_PPS_RTC_OFF, ZK_PPS_RTC_LEN);
ZK_ASSERT_FIELD(PpsRecord, msa_code, ZK_PPS_MSA_CODE_OFF, ZK_PPS_MSA_CODE_LEN);
ZK_ASSERT_FIELD(PpsRecord, cbsa_code, ZK_PPS_CBSA_CODE_OFF, ZK_PPS_CBSA_CODE_LEN);
ZK_ASSERT_FIELD(PpsRecord, wage_adj_rate, ZK_PPS_WAGE_ADJ_RATE_OFF, ZK_PPS_WAGE_ADJ_RATE_LEN);
ZK_ASSERT_FIELD(PpsRecord, composite_rate, ZK_PPS_COMPOSITE_RATE_OFF, ZK_PPS_COMPOSITE_RATE_LEN);
ZK_ASSERT_FIELD(PpsRecord, calc_version, ZK_PPS_CALC_VERSION_OFF, ZK_PPS_CALC_VERSION_LEN);
ZK_ASSERT_FIELD(PpsRecord, cond_code, ZK_PPS_COND_CODE_OFF, ZK_PPS_COND_CODE_LEN);
ZK_ASSERT_FIELD(PpsRecord, rev_code, ZK_PPS_REV_CODE_OFF, ZK_PPS_REV_CODE_LEN);
ZK_ASSERT_FIELD(PpsRecord, detail_msa_rate, ZK_PPS_DETAIL_MSA_RATE_OFF, ZK_PPS_DETAIL_MSA_RATE_LEN);
ZK_ASSERT_FIELD(PpsRecord, detail_wage_index, ZK_PPS_DETAIL_WAGE_INDEX_OFF, ZK_PPS_DETAIL_WAGE_INDEX_LEN);
ZK_ASSERT_FIELD(PpsRecord, detail_labor_share, ZK_PPS_DETAIL_LABOR_SHARE_OFF, ZK_PPS_DETAIL_LABOR_SHARE_LEN);
ZK_ASSERT_FIELD(PpsRecord, spare1, ZK_PPS_SPARE1_OFF, ZK_PPS_SPARE1_LEN);
ZK_ASSERT_FIELD(PpsRecord, labor_share, ZK_PPS_LABOR_SHARE_OFF, ZK_PPS_LABOR_SHARE_LEN);
ZK_ASSERT_FIELD(PpsRecord, nonlabor_share, ZK_PPS_NONLABOR_SHARE_OFF, ZK_PPS_NONLABOR_SHARE_LEN);
ZK_ASSERT_FIELD(PpsRecord, age_factor, ZK_PPS_AGE_FACTOR_OFF, ZK_PPS_AGE_FACTOR_LEN);
ZK_ASSERT_FIELD(PpsRecord, bsa_factor, ZK_PPS_BSA_FACTOR_OFF, ZK_PPS_BSA_FACTOR_LEN);
ZK_ASSERT_FIELD(PpsRecord, bmi_factor, ZK_PPS_BMI_FACTOR_OFF, ZK_PPS_BMI_FACTOR_LEN);
ZK_ASSERT_FIELD(PpsRecord, budget_neutrality, ZK_PPS_BUDGET_NEUTRALITY_OFF, ZK_PPS_BUDGET_NEUTRALITY_LEN);
ZK_ASSERT_FIELD(PpsRecord, spare2, ZK_PPS_SPARE2_OFF, ZK_PPS_SPARE2_LEN);
ZK_ASSERT_FIELD(PpsRecord, detail_msa_share, ZK_PPS_DETAIL_MSA_SHARE_OFF, ZK_PPS_DETAIL_MSA_SHARE_LEN);
ZK_ASSERT_FIELD(PpsRecord, detail_cbsa_share, ZK_PPS_DETAIL_CBSA_SHARE_OFF, ZK_PPS_DETAIL_CBSA_SHARE_LEN);

static_assert(sizeof(MsaRateData) == ZK_MSA_RATE_DATA_SIZE);
ZK_ASSERT_FIELD(MsaRateData, rate_code, ZK_MSA_RATE_CODE_OFF, ZK_MSA_RATE_CODE_LEN);
ZK_ASSERT_FIELD(MsaRateData, rate_eff_date, ZK_MSA_RATE_EFF_DATE_OFF, ZK_MSA_RATE_EFF_DATE_LEN);
ZK_ASSERT_FIELD(MsaRateData, hosp_rate, ZK_MSA_HOSP_RATE_OFF, ZK_MSA_HOSP_RATE_LEN);
ZK_ASSERT_FIELD(MsaRateData, indep_rate, ZK_MSA_INDEP_RATE_OFF, ZK_MSA_INDEP_RATE_LEN);

static_assert(sizeof(CbsaWageData) == ZK_CBSA_WAGE_DATA_SIZE);
ZK_ASSERT_FIELD(CbsaWageData, wage_code, ZK_CBSA_WAGE_CODE_OFF, ZK_CBSA_WAGE_CODE_LEN);
ZK_ASSERT_FIELD(CbsaWageData, wage_eff_date, ZK_CBSA_WAGE_EFF_DATE_OFF, ZK_CBSA_WAGE_EFF_DATE_LEN);
ZK_ASSERT_FIELD(CbsaWageData, wage_index, ZK_CBSA_WAGE_INDEX_OFF, ZK_CBSA_WAGE_INDEX_LEN);

#undef ZK_ASSERT_FIELD

// The claim's two detail groups, blanked as wholes: drug factor through the
// three spare characters, and base rate through the detail flag itself.
inline constexpr std::size_t kBillDetailGroup1Off = ZK_BILL_DETAIL_DRUG_FACTOR_OFF;
inline constexpr std::size_t kBillDetailGroup2Off = ZK_BILL_DETAIL_BASE_RATE_OFF;
inline constexpr std::size_t kBillDetailGroupLen = 20;
static_assert(kBillDetailGroup1Off + kBillDetailGroupLen == ZK_BILL_SPARE2_OFF);
static_assert(kBillDetailGroup2Off + kBillDetailGroupLen == ZK_BILL_RECORD_SIZE);

// The result's detail area (37..56) and tail (88..107).
inline constexpr std::size_t kPpsDetailAreaOff = ZK_PPS_DETAIL_MSA_RATE_OFF;
inline constexpr std::size_t kPpsTailOff = ZK_PPS_SPARE2_OFF;
inline constexpr std::size_t kPpsAreaLen = 20;
static_assert(kPpsDetailAreaOff + kPpsAreaLen == ZK_PPS_LABOR_SHARE_OFF);
static_assert(kPpsTailOff + kPpsAreaLen == ZK_PPS_RECORD_SIZE);

// The initial images, byte by byte.
// A fresh claim: 0-4 spaces, 6-39 zeros, 40-87 spaces, 88-102 zeros,
// 103-122 spaces. Offset 5, the last character of the revenue code, is set
// with the rest of the revenue code; callers that do not set it get a space.
inline constexpr char kFreshBillImage[ZK_BILL_RECORD_SIZE + 1] =
    "      "                                      // 0-5
    "0000000000000000000000000000000000"          // 6-39
    "                                                "  // 40-87
    "000000000000000"                             // 88-102
    "                    ";                       // 103-122
static_assert(sizeof(kFreshBillImage) == ZK_BILL_RECORD_SIZE + 1);

// An initialised result: code "00", amounts and factors zeros, texts,
// detail fields and spares spaces.
inline constexpr char kInitialPpsImage[ZK_PPS_RECORD_SIZE + 1] =
    "00"                        // rtc
    "         "                 // msa, cbsa code
    "000000000000000"           // wage-adj rate, composite rate
    "           "               // calc version, cond code, rev code
    "                    "      // detail area
    "0000000000000000000000000000000"  // labor .. budget neutrality
    "                    ";     // tail
static_assert(sizeof(kInitialPpsImage) == ZK_PPS_RECORD_SIZE + 1);

inline void InitFreshBill(BillRecord& bill) {
  std::memcpy(&bill, kFreshBillImage, sizeof bill);
}
inline void InitPps(PpsRecord& pps) {
  std::memcpy(&pps, kInitialPpsImage, sizeof pps);
}

// Views of caller storage as records. The records are arrays of char, so
// any suitably sized storage may be viewed this way.
inline BillRecord& AsBill(char* p) { return *reinterpret_cast<BillRecord*>(p); }
inline PpsRecord& AsPps(char* p) { return *reinterpret_cast<PpsRecord*>(p); }
inline MsaRateData& AsMsa(char* p) { return *reinterpret_cast<MsaRateData*>(p); }
inline CbsaWageData& AsCbsa(char* p) { return *reinterpret_cast<CbsaWageData*>(p); }

}  // namespace zk

#endif  // ZK_PRICING_RECORDS_H_
