// The calculator run shared by every rate version: initialisation and
// provider-type set-up, edits 1 to 8, age, case-mix factors, payment and the
// final moves into the claim and result records.
#ifndef ZK_CALCULATORS_CALCULATOR_H_
#define ZK_CALCULATORS_CALCULATOR_H_

#include "calculators/rate_version.h"
#include "pricing/records.h"

namespace zk {

// Prices one claim with the constants of `version`.
// The result record is fully rewritten whatever it held; the claim record
// receives the calculator's outputs. Every byte pattern in the four records
// gives a defined result through PpsRecord::rtc. Working fields are locals:
// the call keeps no state, allocates nothing and may run on any thread.
// Always returns 0.
int RunCalculator(const RateVersion& version, BillRecord& bill, PpsRecord& pps,
                  const MsaRateData& msa, const CbsaWageData& cbsa);

// The age in whole years as the calculators compute it: the difference of
// the years (magnitude, three low-order digits), less one when the through
// month is before the birth month. REQUIRES: both dates are all digits.
int AgeInYears(const char (&thru_date)[8], const char (&birth_date)[8]);

// Case-mix age factor of an age, in thousandths.
Factor13 AgeFactor(int age);

}  // namespace zk

#endif  // ZK_CALCULATORS_CALCULATOR_H_

// Defines the C entry of a calculator library over the shared core.
#define ZK_DEFINE_CALCULATOR_ENTRY(entry, version)                                     \
  extern "C" int entry(char* bill_record, char* pps_record, char* msa_rate_data,       \
                       char* cbsa_wage_data) {                                         \
    return ::zk::RunCalculator(version, ::zk::AsBill(bill_record), ::zk::AsPps(pps_record), \
                               ::zk::AsMsa(msa_rate_data), ::zk::AsCbsa(cbsa_wage_data));   \
  }
