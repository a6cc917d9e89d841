#include "pricing/wage_lookup.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "pricing/digits.h"
#include "pricing/return_codes.h"
#include "pricing/table_search.h"
#include "pricing/text_key.h"
#include "pricing/wage_tables.h"

namespace zk {
namespace {

static_assert(sizeof(BillRecord::msa_code) == kMsaCodeLen);
static_assert(sizeof(BillRecord::cbsa_code) == kCbsaCodeLen);
static_assert(sizeof(MsaRateData::rate_eff_date) == kDateLen);
static_assert(sizeof(CbsaWageData::wage_eff_date) == kDateLen);
static_assert(sizeof(MsaRateData::hosp_rate) + sizeof(MsaRateData::indep_rate) ==
              kMsaRowLen - kYearCodeLen);
static_assert(sizeof(CbsaWageData::wage_index) == kCbsaRowLen - kYearCodeLen + 1);

// Codes that are valid only in some years. The through year (the first four
// characters of the through date) is compared as text, the code over all 5
// characters; the first rule that matches refuses the claim.
struct ValidityRule {
  bool after;         // true: through year after `year`; false: before it
  char year[5];
  int code_count;
  char codes[3][6];
};
inline constexpr ValidityRule kValidityRules[] = {
    {true, "2008", 1, {"42260"}},
    {true, "2007", 1, {"21604"}},
    {true, "2006", 1, {"46940"}},
    {false, "2009", 1, {"14600"}},
    {false, "2008", 3, {"37380", "37764", "29420"}},
    {false, "2007", 1, {"42680"}},
};

// The rules as keys (pricing/text_key.h), compared with the claim's
// through year and code in one integer comparison each.
struct RuleKeys {
  bool after;
  std::uint64_t year;
  int code_count;
  std::uint64_t codes[3];
};
constexpr auto kRuleKeys = [] {
  std::array<RuleKeys, std::size(kValidityRules)> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const ValidityRule& rule = kValidityRules[i];
    keys[i] = {rule.after, TextKey<4>(rule.year), rule.code_count, {}};
    for (int c = 0; c < rule.code_count; ++c) keys[i].codes[c] = TextKey<kCbsaCodeLen>(rule.codes[c]);
  }
  return keys;
}();

bool RefusedForYear(const BillRecord& bill) {
  const std::uint64_t year = TextKey<4>(bill.thru_date);
  const std::uint64_t code = TextKey<kCbsaCodeLen>(bill.cbsa_code);
  for (const RuleKeys& rule : kRuleKeys) {
    if (rule.after ? year <= rule.year : year >= rule.year) continue;
    for (int i = 0; i < rule.code_count; ++i)
      if (code == rule.codes[i]) return true;
  }
  return false;
}

}  // namespace

void MsaLookup(const BillRecord& bill, MsaRateData& msa, PpsRecord& pps) {
  const char* year = SelectYear(kMsaFamily, bill.thru_date);
  const int entry = FindCodeKey(kMsaFamily, TextKey<kMsaCodeLen>(bill.msa_code));
  if (entry == 0) {
    SetText(pps.rtc, kMsaCbsaProb);
    return;
  }
  const int row = FindRow(kMsaFamily, entry, year + kDateLen);
  if (row == 0) {
    Fill(msa.hosp_rate, '0');
    Fill(msa.indep_rate, '0');
    return;
  }
  const char* values = kMsaFamily.Row(row) + kYearCodeLen;
  std::memcpy(msa.rate_eff_date, year, kDateLen);
  std::memcpy(msa.hosp_rate, values, sizeof msa.hosp_rate);
  std::memcpy(msa.indep_rate, values + sizeof msa.hosp_rate, sizeof msa.indep_rate);
}

void CbsaLookup(const BillRecord& bill, CbsaWageData& cbsa, PpsRecord& pps) {
  if (bill.special_pmt_ind[0] == '1') {
    Copy(cbsa.wage_index, bill.special_wage_index);
    return;
  }
  if (RefusedForYear(bill)) {
    SetText(pps.rtc, kCbsaYearProb);
    return;
  }
  const char* year = SelectYear(kCbsaFamily, bill.thru_date);
  const int entry = FindCodeKey(kCbsaFamily, TextKey<kCbsaCodeLen>(bill.cbsa_code));
  // The all-space entry owns no rows: a claim without a CBSA code has no
  // wage index and is refused rather than paid with a zero index.
  if (entry <= 1) {
    SetText(pps.rtc, kCbsaTableProb);
    return;
  }
  const int row = FindRow(kCbsaFamily, entry, year + kDateLen);
  // A code whose rows all lie in later years has no wage index for the
  // claim: refused rather than paid with a zero index.
  if (row == 0) {
    SetText(pps.rtc, kCbsaYearProb);
    return;
  }
  std::memcpy(cbsa.wage_eff_date, year, kDateLen);
  cbsa.wage_index[0] = '0';
  std::memcpy(cbsa.wage_index + 1, kCbsaFamily.Row(row) + kYearCodeLen, sizeof cbsa.wage_index - 1);
}

}  // namespace zk
