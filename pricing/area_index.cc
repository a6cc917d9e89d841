/*
 * Passes lookups to the compile-time indexes; MSA ignores the date because its table has one date
 * entry.
 */
#include "pricing/area_index.h"

#include "pricing/area_index_tables.h"

namespace zk {

AreaOutcome MsaOutcome(const char* code, const char* /*thru_date*/) { return area_index_internal::FindMsa(code); }

AreaOutcome CbsaOutcome(const char* code, const char* thru_date) {
  return area_index_internal::FindCbsa(code, thru_date);
}

}  // namespace zk
