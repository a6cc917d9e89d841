// The direct indexes of pricing/area_index.h and the lookups over them,
// inline for the driver's own lookups (pricing/wage_lookup_inline.h). The
// indexes of the compiled-in tables are built at compile time
// (pricing/wage_tables.cc), those of a data set chosen at run time when it
// is loaded (pricing/loaded_wage_set.h), by the same code. Everything here
// is in one namespace of its own; programs use area_index.h.
#ifndef ZK_PRICING_AREA_INDEX_TABLES_H_
#define ZK_PRICING_AREA_INDEX_TABLES_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/text_key.h"
#include "pricing/area_index.h"
#include "pricing/wage_tables.h"

namespace zk::area_index_internal {

// ---- Positions: a code of digits and spaces read as a number in base 11
// (digits 0-9, space 10), the first character most significant. Any other
// character makes the code a non-code, whose position is one past the
// last.
inline constexpr int kRadix = 11;
inline constexpr std::uint64_t kNotACodeChar = std::uint64_t{1} << 24;  // beyond every position

inline constexpr std::uint32_t Power(int base, int exponent) {
  std::uint32_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= static_cast<std::uint32_t>(base);
  return p;
}

inline constexpr auto kCharValue = [] {
  std::array<std::uint64_t, 256> value{};
  for (std::uint64_t& v : value) v = kNotACodeChar;
  for (int d = 0; d < 10; ++d) value['0' + d] = static_cast<std::uint64_t>(d);
  value[' '] = 10;
  return value;
}();

// Each character's value already multiplied by its place, so that a
// position is a sum of table reads: at most 5 places of at most 2^24 each,
// no overflow.
template <int kLen>
struct PlaceValues {
  std::array<std::array<std::uint32_t, 256>, kLen> of{};
};
template <int kLen>
inline constexpr auto kPlaceValues = [] {
  PlaceValues<kLen> t;
  for (int i = 0; i < kLen; ++i)
    for (int c = 0; c < 256; ++c) {
      const std::uint64_t v = kCharValue[static_cast<std::size_t>(c)];
      t.of[i][c] = static_cast<std::uint32_t>(v == kNotACodeChar ? v : v * Power(kRadix, kLen - 1 - i));
    }
  return t;
}();

template <int kLen>
constexpr std::uint32_t Position(const char* code) {
  constexpr std::uint32_t kPositions = Power(kRadix, kLen);
  std::uint32_t p = 0;
  for (int i = 0; i < kLen; ++i) p += kPlaceValues<kLen>.of[i][static_cast<unsigned char>(code[i])];
  return p < kPositions ? p : kPositions;
}

constexpr int Value(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// ---- One family's tables, as the searches see them.
template <int kCodeLen, int kCodeEntries, int kDateEntries>
struct Family {
  const char* codes;  // code + last row, kCodeEntries entries
  const char* rows;   // year code + values
  int row_len;
  const char* dates;  // date + year code, kDateEntries entries

  constexpr const char* Code(int entry) const { return codes + (entry - 1) * (kCodeLen + kLastRowLen); }
  constexpr int LastRow(int entry) const { return entry == 0 ? 0 : Value(Code(entry) + kCodeLen, kLastRowLen); }
  constexpr std::uint64_t DateKey(int entry) const { return TextKey(dates + (entry - 1) * kDateEntryLen, kDateLen); }
  // SelectYear: from the last date entry back, the first not after the date.
  constexpr int DateEntry(std::uint64_t date) const {
    int i = kDateEntries;
    while (i > 1 && date < DateKey(i)) --i;
    return i;
  }
  // FindRow: the entry's latest row whose year code is not after the
  // date entry's; 0 when none.
  constexpr int Row(int entry, int date_entry) const {
    const std::uint64_t year = TextKey(dates + (date_entry - 1) * kDateEntryLen + kDateLen, kYearCodeLen);
    for (int r = LastRow(entry); r > LastRow(entry - 1); --r)
      if (year >= TextKey(rows + (r - 1) * row_len, kYearCodeLen)) return r;
    return 0;
  }
};

using MsaTables = Family<kMsaCodeLen, kMsaCodeEntries, kMsaDateEntries>;
using CbsaTables = Family<kCbsaCodeLen, kCbsaCodeEntries, kCbsaDateEntries>;

// Every code of a table has a position of its own.
template <typename F, int kCodeLen, int kCodeEntries>
constexpr bool AllCodesPlaced(const F& family) {
  for (int k = 1; k <= kCodeEntries; ++k)
    if (Position<kCodeLen>(family.Code(k)) == Power(kRadix, kCodeLen)) return false;
  return true;
}

// ---- The validity rules' codes that are not in the CBSA table get slots
// after the table's entries, so that the rules still refuse them.
inline constexpr int kCbsaRuleCodes = [] {
  int n = 0;
  for (const ValidityRule& rule : kValidityRules) n += rule.code_count;
  return n;
}();

// ---- Slots: [position] -> 0 (no code of the table) or the code's slot.
template <int kCodeLen, int kSlotCount>
struct Slots {
  std::array<std::uint16_t, Power(kRadix, kCodeLen) + 1> of_position{};
  std::array<std::uint64_t, kSlotCount> code_key{};  // [slot]; 0 for slot 0
};

inline constexpr int kMsaSlotCount = kMsaCodeEntries + 1;
inline constexpr int kCbsaSlotCount = kCbsaCodeEntries + kCbsaRuleCodes + 1;
static_assert(kCbsaSlotCount < 0xFFFF && kCbsaWageRows < 0xFFFF && kMsaRateRows < 0xFFFF);

constexpr void FillMsaSlots(const MsaTables& msa, Slots<kMsaCodeLen, kMsaSlotCount>& s) {
  for (int k = 1; k <= kMsaCodeEntries; ++k) {
    s.of_position[Position<kMsaCodeLen>(msa.Code(k))] = static_cast<std::uint16_t>(k);
    s.code_key[k] = TextKey(msa.Code(k), kMsaCodeLen);
  }
}

constexpr void FillCbsaSlots(const CbsaTables& cbsa, Slots<kCbsaCodeLen, kCbsaSlotCount>& s) {
  for (int k = 1; k <= kCbsaCodeEntries; ++k) {
    s.of_position[Position<kCbsaCodeLen>(cbsa.Code(k))] = static_cast<std::uint16_t>(k);
    s.code_key[k] = TextKey(cbsa.Code(k), kCbsaCodeLen);
  }
  int next = kCbsaCodeEntries + 1;
  for (const ValidityRule& rule : kValidityRules)
    for (int c = 0; c < rule.code_count; ++c) {
      std::uint16_t& slot = s.of_position[Position<kCbsaCodeLen>(rule.codes[c])];
      if (slot != 0) continue;
      s.code_key[next] = TextKey(rule.codes[c], kCbsaCodeLen);
      slot = static_cast<std::uint16_t>(next++);
    }
}

// ---- Spans of through dates: the span of a date is how many thresholds
// are not after it. A date entry's date starts a span (from the second
// entry: the first is selected by every earlier date too); so does the
// first year a rule's year test holds or stops holding, as the date key
// of that year's first possible date.
constexpr std::uint64_t YearStart(std::uint64_t year_key) { return year_key << 32; }

template <std::size_t kMax>
struct Thresholds {
  std::array<std::uint64_t, kMax> key{};
  int count = 0;
  constexpr void Add(std::uint64_t k) {
    for (int i = 0; i < count; ++i)
      if (key[i] == k) return;
    int i = count++;
    for (; i > 0 && key[i - 1] > k; --i) key[i] = key[i - 1];
    key[i] = k;
  }
};

inline constexpr std::size_t kMaxThresholds = kCbsaDateEntries - 1 + std::size(kValidityRules);
inline constexpr auto kCbsaThresholdsRaw = [] {
  Thresholds<kMaxThresholds> t;
  constexpr CbsaTables kDates = {nullptr, nullptr, kCbsaRowLen, kCbsaDateTable};
  for (int i = 2; i <= kCbsaDateEntries; ++i) t.Add(kDates.DateKey(i));
  for (const ValidityRule& rule : kValidityRules) {
    const std::uint64_t year = TextKey(rule.year, 4);
    t.Add(YearStart(rule.after ? year + 1 : year));  // year > Y from Y + 1 on; year < Y up to Y - 1
  }
  return t;
}();
static_assert(kMsaDateEntries == 1, "the MSA lookup takes every date to one span");

// The thresholds padded with the largest key to a power of two, for a
// search whose steps do not depend on the date.
inline constexpr int kCbsaSpans = kCbsaThresholdsRaw.count + 1;
inline constexpr int kCbsaPadded = [] {
  int p = 1;
  while (p < kCbsaThresholdsRaw.count) p *= 2;
  return p;
}();
inline constexpr auto kCbsaThresholds = [] {
  std::array<std::uint64_t, kCbsaPadded> t{};
  for (int i = 0; i < kCbsaPadded; ++i) t[i] = i < kCbsaThresholdsRaw.count ? kCbsaThresholdsRaw.key[i] : ~std::uint64_t{0};
  return t;
}();

// The first date of a span, from which its outcomes are worked out.
constexpr std::uint64_t SpanStart(int span) { return span == 0 ? 0 : kCbsaThresholds[span - 1]; }

inline int CbsaSpan(std::uint64_t date) {
  int n = 0;
  for (int step = kCbsaPadded / 2; step >= 1; step /= 2) n += kCbsaThresholds[n + step - 1] <= date ? step : 0;
  n += kCbsaThresholds[n] <= date ? 1 : 0;
  return n < kCbsaSpans - 1 ? n : kCbsaSpans - 1;  // the padding counts for no span
}

// ---- Outcomes: [slot][span], kUnknown, 0 (no row) or the row.
inline constexpr std::uint16_t kUnknown = 0xFFFF;

// The validity rules with their year and codes as keys, made once.
struct RuleKeys {
  bool after;
  std::uint64_t year;
  int code_count;
  std::uint64_t codes[3];
};
inline constexpr auto kRuleKeys = [] {
  std::array<RuleKeys, std::size(kValidityRules)> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const ValidityRule& rule = kValidityRules[i];
    keys[i] = {rule.after, TextKey(rule.year, 4), rule.code_count, {}};
    for (int c = 0; c < rule.code_count; ++c) keys[i].codes[c] = TextKey(rule.codes[c], kCbsaCodeLen);
  }
  return keys;
}();

constexpr bool RefusedForYear(std::uint64_t year, std::uint64_t code) {
  for (const RuleKeys& rule : kRuleKeys) {
    if (rule.after ? year <= rule.year : year >= rule.year) continue;
    for (int c = 0; c < rule.code_count; ++c)
      if (code == rule.codes[c]) return true;
  }
  return false;
}

inline constexpr std::uint8_t kMsaDateEntry = 1;

struct CbsaOutcomeTable {
  std::array<std::uint16_t, kCbsaSlotCount * kCbsaSpans> outcome{};
  std::array<std::uint8_t, kCbsaSpans> date_entry{};
};

// The indexes of one data set's tables.
struct AreaIndexes {
  Slots<kMsaCodeLen, kMsaSlotCount> msa_slots;
  std::array<std::uint16_t, kMsaSlotCount> msa_outcomes;
  Slots<kCbsaCodeLen, kCbsaSlotCount> cbsa_slots;
  CbsaOutcomeTable cbsa_outcomes;
};

constexpr void FillCbsaOutcomes(const CbsaTables& cbsa, const Slots<kCbsaCodeLen, kCbsaSlotCount>& slots,
                                CbsaOutcomeTable& t) {
  // The row of every CBSA entry for every date entry, found once (the
  // outcomes below take each many times).
  std::array<std::array<std::uint16_t, kCbsaDateEntries + 1>, kCbsaCodeEntries + 1> rows{};
  for (int k = 1; k <= kCbsaCodeEntries; ++k)
    for (int d = 1; d <= kCbsaDateEntries; ++d) rows[k][d] = static_cast<std::uint16_t>(cbsa.Row(k, d));
  for (int span = 0; span < kCbsaSpans; ++span) {
    const std::uint64_t date = SpanStart(span);
    const int date_entry = cbsa.DateEntry(date);
    t.date_entry[span] = static_cast<std::uint8_t>(date_entry);
    for (int slot = 0; slot < kCbsaSlotCount; ++slot) {
      std::uint16_t& o = t.outcome[slot * kCbsaSpans + span];
      if (slot != 0 && RefusedForYear(date >> 32, slots.code_key[slot])) {
        o = 0;
      } else if (slot <= 1 || slot > kCbsaCodeEntries) {  // the all-space code owns no rows
        o = kUnknown;
      } else {
        o = rows[slot][date_entry];
      }
    }
  }
}

// Builds the indexes of the tables into `x`, which starts zeroed.
// REQUIRES: the tables are sound (FamilySound of pricing/wage_tables.h)
// and every code has a position (AllCodesPlaced).
constexpr void FillAreaIndexes(const MsaTables& msa, const CbsaTables& cbsa, AreaIndexes& x) {
  FillMsaSlots(msa, x.msa_slots);
  x.msa_outcomes[0] = kUnknown;
  for (int k = 1; k <= kMsaCodeEntries; ++k) x.msa_outcomes[k] = static_cast<std::uint16_t>(msa.Row(k, 1));
  FillCbsaSlots(cbsa, x.cbsa_slots);
  FillCbsaOutcomes(cbsa, x.cbsa_slots, x.cbsa_outcomes);
}

inline AreaOutcome Found(std::uint16_t outcome, int date_entry) {
  return {outcome == kUnknown ? kAreaUnknownCode : static_cast<int>(outcome), date_entry};
}

inline AreaOutcome FindMsa(const AreaIndexes& x, const char* code) {
  return Found(x.msa_outcomes[x.msa_slots.of_position[Position<kMsaCodeLen>(code)]], kMsaDateEntry);
}

inline AreaOutcome FindCbsa(const AreaIndexes& x, const char* code, const char* thru_date) {
  const int slot = x.cbsa_slots.of_position[Position<kCbsaCodeLen>(code)];
  const int span = CbsaSpan(TextKey<kDateLen>(thru_date));
  return Found(x.cbsa_outcomes.outcome[slot * kCbsaSpans + span], x.cbsa_outcomes.date_entry[span]);
}

}  // namespace zk::area_index_internal

#endif  // ZK_PRICING_AREA_INDEX_TABLES_H_
