// The rate years as constants: the table of pricing/rate_years.def, where
// they are written once, and the through-date limits written beside it.
#ifndef ZK_PRICING_RATE_YEARS_H_
#define ZK_PRICING_RATE_YEARS_H_

#include <cstddef>
#include <iterator>

namespace zk {

inline constexpr int kCalcNameLen = 8;
inline constexpr int kCalcIdLen = 5;
inline constexpr int kThruDateLen = 8;

// One calculator and the through dates it prices.
struct RateYear {
  char entry[kCalcNameLen + 1];  // C entry and library name, "ZKCAL100"
  char id[kCalcIdLen + 1];       // PPS-CALC-VERSION of its results, "C10.0"
  // Its window: through dates greater than `after` and less than `before`
  // (8-character text comparisons).
  char after[kThruDateLen + 1];
  char before[kThruDateLen + 1];
};

// Oldest first, the order of CALC-NAME-TABLE: a calculator's number is its
// index here.
inline constexpr RateYear kRateYears[] = {
#define ZK_RATE_YEAR(entry, id, after, before) {#entry, id, after, before},
#include "pricing/rate_years.def"
};
inline constexpr int kCalcCount = static_cast<int>(std::size(kRateYears));

#define ZK_THRU_DATE_LIMIT(name, date) inline constexpr char name[] = date;
#include "pricing/rate_years.def"

namespace rate_years_internal {

template <std::size_t N>
constexpr bool HasLength(const char (&text)[N], int length) {
  int n = 0;
  while (n < static_cast<int>(N) && text[n] != '\0') ++n;
  return n == length;
}

template <std::size_t N>
constexpr bool IsDate(const char (&text)[N]) {
  if (!HasLength(text, kThruDateLen)) return false;
  for (int i = 0; i < kThruDateLen; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

constexpr bool IsSoundRateYear(const RateYear& year) {
  return HasLength(year.entry, kCalcNameLen) && HasLength(year.id, kCalcIdLen) &&
         year.id[0] == 'C' && IsDate(year.after) && IsDate(year.before);
}

constexpr bool AllSound() {
  for (const RateYear& year : kRateYears)
    if (!IsSoundRateYear(year)) return false;
  return IsDate(kFirstThruDate) && IsDate(kLastMsaThruDate);
}
static_assert(AllSound(), "every entry, id and date of rate_years.def has its width");

constexpr bool SameText(const char* a, const char* b) {
  for (; *a != '\0' || *b != '\0'; ++a, ++b)
    if (*a != *b) return false;
  return true;
}

}  // namespace rate_years_internal

// The rate year of the calculator entry `entry`; at compile time, a name
// that is not in the table does not compile.
consteval const RateYear& RateYearOf(const char* entry) {
  for (const RateYear& year : kRateYears)
    if (rate_years_internal::SameText(year.entry, entry)) return year;
  throw "a calculator entry that is not in pricing/rate_years.def";
}

}  // namespace zk

#endif  // ZK_PRICING_RATE_YEARS_H_
