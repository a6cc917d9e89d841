/*
 * Answers area lookups from the compiled-in indexes; the MSA one ignores its date because a single
 * span covers every date.
 */
#include "pricing/area_index.h"

#include "pricing/area_index_tables.h"
#include "pricing/wage_set.h"

namespace zk {

AreaOutcome MsaOutcome(const char* code, const char* /*thru_date*/) { return area_index_internal::FindMsa(*kBuiltinWageSet.index, code); }

AreaOutcome CbsaOutcome(const char* code, const char* thru_date) {
  return area_index_internal::FindCbsa(*kBuiltinWageSet.index, code, thru_date);
}

}  // namespace zk
