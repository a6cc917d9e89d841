// Return codes of PpsRecord::rtc: two digits, below "50" paid.
#ifndef ZK_PRICING_RETURN_CODES_H_
#define ZK_PRICING_RETURN_CODES_H_

#include <cstring>
#include <string_view>

#include "zkpps.h"

namespace zk {

// Set by the calculators.
inline constexpr char kClaimPaid[] = ZK_RTC_CLAIM_PAID;
// The text comes from a ZK_RTC_ macro of zkpps.h, while kReturnCodes below spells the digits out
// again. A code that changes or is added there needs its row here changed too, or FindReturnCode
// will not find it.
inline constexpr char kProviderTypeProb[] = ZK_RTC_PROVIDER_TYPE_PROB;
inline constexpr char kSpecialPmtProb[] = ZK_RTC_SPECIAL_PMT_PROB;
inline constexpr char kBirthProb[] = ZK_RTC_BIRTH_PROB;
inline constexpr char kWeightProb[] = ZK_RTC_WEIGHT_PROB;
inline constexpr char kHeightProb[] = ZK_RTC_HEIGHT_PROB;
inline constexpr char kRevCenterProb[] = ZK_RTC_REV_CENTER_PROB;
inline constexpr char kCondCodeProb[] = ZK_RTC_COND_CODE_PROB;
inline constexpr char kExceedHeightProb[] = ZK_RTC_EXCEED_HEIGHT_PROB;
inline constexpr char kExceedWeightProb[] = ZK_RTC_EXCEED_WEIGHT_PROB;
// Set by the driver.
inline constexpr char kRateOnBill[] = ZK_RTC_RATE_ON_BILL;
// "50" is the first code that is not paid: IsPaid compares strictly below it.
inline constexpr char kFacilityRateProb[] = ZK_RTC_FACILITY_RATE_PROB;
// MsaLookup sets this when the code search finds no entry.
inline constexpr char kMsaCbsaProb[] = ZK_RTC_MSA_CBSA_PROB;
// CbsaLookup sets this for a code it cannot find, and for an all-space code as well.
inline constexpr char kCbsaTableProb[] = ZK_RTC_CBSA_TABLE_PROB;
// CbsaLookup sets this for two cases it does not tell apart: a validity rule refuses the code for
// the through year, or the code has no row that early.
inline constexpr char kCbsaYearProb[] = ZK_RTC_CBSA_YEAR_PROB;
inline constexpr char kCalcUnavailable[] = ZK_RTC_CALC_UNAVAILABLE;
inline constexpr char kThruDateProb[] = ZK_RTC_THRU_DATE_PROB;

// One row of kReturnCodes. The views refer to string literals, so a row owns no memory and can be
// a compile-time constant.
struct ReturnCodeInfo {
  // Two digits and a NUL. The search compares just the two digits, so the text looked up needs no
  // terminator.
  char code[3];
  std::string_view name;     // the code's short name, "" for the manager's own
  std::string_view meaning;  // in words, for people
};

// Every code the system sets, in code order: the pricer's, then the
// manager's own screen checks.
inline constexpr ReturnCodeInfo kReturnCodes[] = {
    {"00", "CLAIM-PAID", "Priced by the calculator of the claim's rate year"},
    {"01", "RATE-ON-BILL", "Paid at the facility rate carried on the claim"},
    {"50", "FACILITY-RATE-PROB", "Facility rate not numeric, or MSA code missing before 2009"},
    {"52", "PROVIDER-TYPE-PROB", "Provider type is not 40, 05 or 41"},
    {"53", "SPECIAL-PMT-PROB", "Special payment indicator or special wage index unusable"},
    {"54", "BIRTH-PROB", "Birth date zero or not numeric"},
    {"55", "WEIGHT-PROB", "Weight zero or not numeric"},
    {"56", "HEIGHT-PROB", "Height zero or not numeric"},
    {"57", "REV-CENTER-PROB", "Revenue code not 0821, 0831, 0841, 0851, 0880 or 0881"},
    {"58", "COND-CODE-PROB", "Condition code not 73, 74 or blank"},
    {"60", "MSA-CBSA-PROB", "MSA code not in the MSA table"},
    {"61", "CBSA-TABLE-PROB", "CBSA code not in the CBSA table, or missing"},
    {"62", "CBSA-YEAR-PROB", "CBSA code not valid in the through date's year"},
    {"71", "EXCEED-HEIGHT-PROB", "Height above 300.00 cm"},
    {"72", "EXCEED-WEIGHT-PROB", "Weight above 500.00 kg"},
    {"74", "", "Birth date not before the through date"},
    {"75", "", "Through date invalid, or through year 2004 or earlier"},
    {"76", "", "Birth date invalid, or birth year 1890 or earlier"},
    {"90", "", "Provider type is neither Hospital Based nor Independent"},
    {"91", "", "MSA code missing or without digits for a through date before 2009"},
    {"92", "", "CBSA code missing or unusable for a through date from 2006 on"},
    {"97", "CALC-UNAVAILABLE", "The calculator of the claim's rate year could not be loaded"},
    {"98", "THRU-DATE-PROB", "Through date before 2006, not numeric, or after 2010"},
    {"99", "", "Through year in the future"},
};

// The entry for a two-character code, or nullptr for a code the system
// does not set.
inline const ReturnCodeInfo* FindReturnCode(const char* code2) {
  // Reads exactly two characters of code2, which must not be null. The pointer returned refers to
  // the constant table, so it stays valid and is not to be freed.
  for (const ReturnCodeInfo& info : kReturnCodes)
    if (std::memcmp(info.code, code2, 2) == 0) return &info;
  // "59", for example, has no row and ends here, so callers must test the result before using it.
  return nullptr;
}

// Codes below "50" mean paid.
inline bool IsPaid(const char* code2) { return std::memcmp(code2, "50", 2) < 0; }

}  // namespace zk

#endif  // ZK_PRICING_RETURN_CODES_H_
