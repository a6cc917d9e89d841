// The calculator run shared by every rate version: initialisation and
// provider-type set-up, the claim edits, age, case-mix factors, payment and
// the final moves into the claim and result records. The run is compiled
// once (calculator_core.cc) and takes the version's constants as data.
#ifndef ZK_CALCULATORS_CALCULATOR_H_
#define ZK_CALCULATORS_CALCULATOR_H_

#include <array>
#include <cstdint>

#include "calculators/calc_core_export.h"
#include "calculators/rate_version.h"
#include "pricing/digits.h"
#include "pricing/rate_years.h"
#include "pricing/records.h"

namespace zk {

// Prices one claim with the constants of a version.
// The result record is fully rewritten whatever it held; the claim record
// receives the calculator's outputs. Every byte pattern in the four records
// gives a defined result through PpsRecord::rtc. Working fields are locals:
// the call keeps no state, allocates nothing and may run on any thread.
// Always returns 0. The run is compiled twice, for the versions that
// blend the 2005 MSA rate into the payment (kBlend) and for those that do
// not; every other difference between versions is in the constants.
// REQUIRES: kBlend == (constants.version.update_steps > 0), as
// BlendsMsaRate says.
template <bool kBlend>
ZK_CALC_CORE_EXPORT int RunCalculator(const VersionConstants& constants, BillRecord& bill,
                                      PpsRecord& pps, const MsaRateData& msa,
                                      const CbsaWageData& cbsa);
extern template int RunCalculator<true>(const VersionConstants&, BillRecord&, PpsRecord&,
                                        const MsaRateData&, const CbsaWageData&);
extern template int RunCalculator<false>(const VersionConstants&, BillRecord&, PpsRecord&,
                                         const MsaRateData&, const CbsaWageData&);

constexpr bool BlendsMsaRate(const RateVersion& version) { return version.update_steps > 0; }

// The age in whole years as the calculators compute it: the difference of
// the years (magnitude, three low-order digits), less one when the through
// month is before the birth month (magnitude again). The dates are the
// values of their eight digits, CCYYMMDD.
inline int AgeInYears(std::int64_t thru_date, std::int64_t birth_date) {
  auto year_diff = thru_date / 10000 - birth_date / 10000;
  int age = static_cast<int>((year_diff < 0 ? -year_diff : year_diff) % 1000);
  // Without branches: which month comes first varies from claim to claim.
  age -= static_cast<int>(thru_date / 100 % 100 < birth_date / 100 % 100);
  return age < 0 ? -age : age;  // an unsigned age keeps the magnitude
}

// The same for two date fields. REQUIRES: both are all digits.
inline int AgeInYears(const char (&thru_date)[8], const char (&birth_date)[8]) {
  return AgeInYears(DigitsValue(thru_date), DigitsValue(birth_date));
}

// Case-mix age factor of an age: under 18, 18 to 44, 45 to 59, 60 to 69,
// 70 to 79, 80 and over. Read from a table by the age (ages vary at random
// from claim to claim, so a chain of tests mispredicts).
inline constexpr int kAgeFactorTableAges = 81;  // 0 to 80; every later age has 80's factor
inline constexpr std::array<std::uint16_t, kAgeFactorTableAges> kAgeFactorE3 = [] {
  std::array<std::uint16_t, kAgeFactorTableAges> table{};
  for (int age = 0; age < kAgeFactorTableAges; ++age) {
    table[age] = age < 18 ? 1620 : age <= 44 ? 1223 : age <= 59 ? 1055 : age <= 69 ? 1000
               : age <= 79 ? 1094 : 1174;
  }
  return table;
}();

// The row of an age in the table.
inline int AgeFactorRow(int age) {
  return age < 0 ? 0 : age >= kAgeFactorTableAges ? kAgeFactorTableAges - 1 : age;
}

inline CoarseFactor AgeFactorOfRow(int row) { return CoarseFactor::Units(kAgeFactorE3[row]); }
inline CoarseFactor AgeFactor(int age) { return AgeFactorOfRow(AgeFactorRow(age)); }

// The display image of each row's factor, so the run copies it.
inline constexpr std::array<std::array<char, 4>, kAgeFactorTableAges> kAgeFactorImages = [] {
  std::array<std::array<char, 4>, kAgeFactorTableAges> images{};
  for (int age = 0; age < kAgeFactorTableAges; ++age) {
    images[age] = Image(CoarseFactor::Units(kAgeFactorE3[age]));
  }
  return images;
}();

}  // namespace zk

// Defines the C entry of a calculator library over the shared run, with
// the version id of its line in the rate-year table; an entry that is not
// in the table does not compile.
#define ZK_DEFINE_CALCULATOR_ENTRY(entry, version)                                            \
  namespace {                                                                                 \
  constexpr ::zk::VersionConstants k##entry##Constants =                                      \
      ::zk::MakeVersionConstants(version, ::zk::RateYearOf(#entry).id);                       \
  }                                                                                           \
  extern "C" int entry(char* bill_record, char* pps_record, char* msa_rate_data,              \
                       char* cbsa_wage_data) {                                                \
    return ::zk::RunCalculator<::zk::BlendsMsaRate(version)>(                                 \
        k##entry##Constants, ::zk::AsBill(bill_record), ::zk::AsPps(pps_record),              \
        ::zk::AsMsa(msa_rate_data), ::zk::AsCbsa(cbsa_wage_data));                            \
  }

#endif  // ZK_CALCULATORS_CALCULATOR_H_
