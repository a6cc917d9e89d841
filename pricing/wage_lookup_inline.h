// The two lookups of pricing/wage_lookup.h, inline for the driver, which
// calls them on every claim. Programs use wage_lookup.h.
#ifndef ZK_PRICING_WAGE_LOOKUP_INLINE_H_
#define ZK_PRICING_WAGE_LOOKUP_INLINE_H_

#include <cstring>

#include "pricing/area_index_tables.h"
#include "pricing/digits.h"
#include "pricing/return_codes.h"
#include "pricing/wage_lookup.h"
#include "pricing/wage_set.h"
#include "pricing/wage_tables.h"

namespace zk {

static_assert(sizeof(BillRecord::msa_code) == kMsaCodeLen);
static_assert(sizeof(BillRecord::cbsa_code) == kCbsaCodeLen);
static_assert(sizeof(MsaRateData::rate_eff_date) == kDateLen);
static_assert(sizeof(CbsaWageData::wage_eff_date) == kDateLen);
static_assert(sizeof(MsaRateData::hosp_rate) + sizeof(MsaRateData::indep_rate) ==
              kMsaRowLen - kYearCodeLen);
static_assert(sizeof(CbsaWageData::wage_index) == kCbsaRowLen - kYearCodeLen + 1);


inline void MsaLookupInline(const WageSet& set, const BillRecord& bill, MsaRateData& msa, PpsRecord& pps) {
  const AreaOutcome found = area_index_internal::FindMsa(*set.index, bill.msa_code);
  if (found.row == kAreaUnknownCode) {
    SetText(pps.rtc, kMsaCbsaProb);
    return;
  }
  if (found.row == kAreaNoRow) {
    Fill(msa.hosp_rate, '0');
    Fill(msa.indep_rate, '0');
    return;
  }
  const char* values = set.msa.Row(found.row) + kYearCodeLen;
  std::memcpy(msa.rate_eff_date, set.msa.DateEntry(found.date_entry), kDateLen);
  std::memcpy(msa.hosp_rate, values, sizeof msa.hosp_rate);
  std::memcpy(msa.indep_rate, values + sizeof msa.hosp_rate, sizeof msa.indep_rate);
}

inline void CbsaLookupInline(const WageSet& set, const BillRecord& bill, CbsaWageData& cbsa, PpsRecord& pps) {
  if (bill.special_pmt_ind[0] == '1') {
    Copy(cbsa.wage_index, bill.special_wage_index);
    return;
  }
  // A code refused for the claim's year, unknown, or without a row for the
  // year (kAreaNoRow). The all-space entry owns no rows: a claim without a
  // CBSA code has no wage index and is refused rather than paid with a
  // zero index; so is a code whose rows all lie in later years.
  const AreaOutcome found = area_index_internal::FindCbsa(*set.index, bill.cbsa_code, bill.thru_date);
  if (found.row == kAreaUnknownCode) {
    SetText(pps.rtc, kCbsaTableProb);
    return;
  }
  if (found.row == kAreaNoRow) {
    SetText(pps.rtc, kCbsaYearProb);
    return;
  }
  std::memcpy(cbsa.wage_eff_date, set.cbsa.DateEntry(found.date_entry), kDateLen);
  cbsa.wage_index[0] = '0';
  std::memcpy(cbsa.wage_index + 1, set.cbsa.Row(found.row) + kYearCodeLen, sizeof cbsa.wage_index - 1);
}

}  // namespace zk

#endif  // ZK_PRICING_WAGE_LOOKUP_INLINE_H_
