// The calculator run shared by every rate version: initialisation and
// provider-type set-up, the claim edits, age, case-mix factors, payment and
// the final moves into the claim and result records. The run itself is the
// template RunCalculator in calculator_core.h, compiled once per version
// with that version's constants.
#ifndef ZK_CALCULATORS_CALCULATOR_H_
#define ZK_CALCULATORS_CALCULATOR_H_

#include <cstdint>

#include "calculators/rate_version.h"
#include "pricing/digits.h"
#include "pricing/records.h"

namespace zk {

// Prices one claim with the constants of kV (calculator_core.h).
// The result record is fully rewritten whatever it held; the claim record
// receives the calculator's outputs. Every byte pattern in the four records
// gives a defined result through PpsRecord::rtc. Working fields are locals:
// the call keeps no state, allocates nothing and may run on any thread.
// Always returns 0.
template <const RateVersion& kV>
int RunCalculator(BillRecord& bill, PpsRecord& pps, const MsaRateData& msa,
                  const CbsaWageData& cbsa);

// The age in whole years as the calculators compute it: the difference of
// the years (magnitude, three low-order digits), less one when the through
// month is before the birth month (magnitude again). The dates are the
// values of their eight digits, CCYYMMDD.
inline int AgeInYears(std::int64_t thru_date, std::int64_t birth_date) {
  auto year_diff = thru_date / 10000 - birth_date / 10000;
  int age = static_cast<int>((year_diff < 0 ? -year_diff : year_diff) % 1000);
  if (thru_date / 100 % 100 < birth_date / 100 % 100) {
    age -= 1;
    if (age < 0) age = -age;  // an unsigned age keeps the magnitude
  }
  return age;
}

// The same for two date fields. REQUIRES: both are all digits.
inline int AgeInYears(const char (&thru_date)[8], const char (&birth_date)[8]) {
  return AgeInYears(DigitsValue(thru_date), DigitsValue(birth_date));
}

// Case-mix age factor of an age.
inline Factor13 AgeFactor(int age) {
  if (age < 18) return Factor13::Units(1620);
  if (age <= 44) return Factor13::Units(1223);
  if (age <= 59) return Factor13::Units(1055);
  if (age <= 69) return Factor13::Units(1000);
  if (age <= 79) return Factor13::Units(1094);
  return Factor13::Units(1174);
}


}  // namespace zk

#endif  // ZK_CALCULATORS_CALCULATOR_H_
