// A data set as the driver prices with it: its tables, their direct
// indexes and the words that name it. The compiled-in set is
// kBuiltinWageSet; a set chosen at run time is a LoadedWageSet
// (pricing/loaded_wage_set.h). A Driver reads its set and never changes it.
#ifndef ZK_PRICING_WAGE_SET_H_
#define ZK_PRICING_WAGE_SET_H_

#include "pricing/area_index_tables.h"
#include "pricing/wage_tables.h"

namespace zk {

struct WageSet {
  WageTableFamily msa;
  WageTableFamily cbsa;
  const area_index_internal::AreaIndexes* index;
  const char* name;
  const char* revision;
  const char* fingerprint;  // 64 hex digits (data_set/data_set.h)
  bool official;
};

// The set the program was built with.
extern const WageSet kBuiltinWageSet;

}  // namespace zk

#endif  // ZK_PRICING_WAGE_SET_H_
