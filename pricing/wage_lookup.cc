/*
 * Looks up a claim's area rates in the compiled-in set only; a set loaded at run time changes
 * nothing here.
 */
#include "pricing/wage_lookup.h"

#include "pricing/wage_lookup_inline.h"

namespace zk {

void MsaLookup(const BillRecord& bill, MsaRateData& msa, PpsRecord& pps) { MsaLookupInline(kBuiltinWageSet, bill, msa, pps); }

void CbsaLookup(const BillRecord& bill, CbsaWageData& cbsa, PpsRecord& pps) { CbsaLookupInline(kBuiltinWageSet, bill, cbsa, pps); }

}  // namespace zk
