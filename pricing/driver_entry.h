// The process-wide driver behind ZKDRV100, for the programs that choose
// its data set themselves (--data-set): they set it before pricing.
#ifndef ZK_PRICING_DRIVER_ENTRY_H_
#define ZK_PRICING_DRIVER_ENTRY_H_

#include "pricing/wage_set.h"

namespace zk {

// ZKDRV100 prices with the tables of `set` from its next call on.
// REQUIRES: `set` lives until the process ends; no ZKDRV100 call runs
// meanwhile (call it before the first).
void UseProcessWideWageSet(const WageSet* set);

// The set ZKDRV100 prices with.
const WageSet& ProcessWideWageSet();

}  // namespace zk

#endif  // ZK_PRICING_DRIVER_ENTRY_H_
