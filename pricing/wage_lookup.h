// The driver's two wage-area lookups: they fill the driver's rate records
// from the built-in tables before a calculator runs.
//
// Both read only the claim fields named below, write only the rate-record
// fields named below, and set PPS-RTC only when they fail; a field they do
// not write keeps whatever an earlier claim left there. Any bytes in the
// claim give a defined result. The driver calls the inline forms
// (wage_lookup_inline.h); these out-of-line ones are built for the tests
// only (zk_table_search, pricing/CMakeLists.txt).
#ifndef ZK_PRICING_WAGE_LOOKUP_H_
#define ZK_PRICING_WAGE_LOOKUP_H_

#include "pricing/records.h"

namespace zk {

// MSA lookup, from BILL-THRU-DATE and BILL-MSA-CODE.
//  - code not in MSA-CODE-TABLE: PPS-RTC "60"; `msa` untouched.
//  - found: rate_eff_date := the selected year's date ("20050401"),
//    hosp_rate and indep_rate := the code's row.
//  - found without a fitting row: both rates "000000", date untouched.
// The driver calls it for through dates up to 2008-12-31 and a code that
// is not all spaces.
void MsaLookup(const BillRecord& bill, MsaRateData& msa, PpsRecord& pps);

// CBSA lookup, from BILL-THRU-DATE, BILL-CBSA-CODE, BILL-SPECIAL-PMT-IND and
// BILL-SPECIAL-WAGE-INDEX, in this order:
//  1. special indicator "1": wage_index := the claim's special wage index,
//     the 6 characters as they stand; nothing else is consulted or written.
//  2. a validity rule for the through year matches the code: "62".
//  3. code not in CBSA-CODE-TABLE, or all spaces: "61".
//  4. the code has no row for the claim's year or an earlier one: "62".
//  5. otherwise wage_eff_date := the selected year's date and wage_index :=
//     "0" + the row's 5 digits (the latest row not after the claim's year).
// On a failure `cbsa` is untouched.
void CbsaLookup(const BillRecord& bill, CbsaWageData& cbsa, PpsRecord& pps);

}  // namespace zk

#endif  // ZK_PRICING_WAGE_LOOKUP_H_
