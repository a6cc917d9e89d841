/*
 * Turns a wage set's official flag into a kind and a label, then appends the set's title.
 */
#include "manager/data_set.h"

#include "pricing/loaded_wage_set.h"

namespace zk {

ReferenceDataSet DescribeDataSet(const WageSet& set) {
  const std::string title = "; " + DataSetTitle(set);
  if (set.official) return {.kind = "official", .text = "Official reference data" + title};
  return {.kind = "sample", .text = std::string(kSampleDataBanner) + title};
}

}  // namespace zk
