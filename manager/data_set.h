// Which wage-area reference data the manager prices with, as the form shows
// it beside every payment and the printed page above the worksheet.
#ifndef ZK_MANAGER_DATA_SET_H_
#define ZK_MANAGER_DATA_SET_H_

#include <string>
#include <string_view>

#include "pricing/wage_set.h"

namespace zk {

struct ReferenceDataSet {
  std::string_view kind;  // "sample" or "official"
  std::string text;       // shown to the user: the label, then the set's name, revision and fingerprint
};

ReferenceDataSet DescribeDataSet(const WageSet& set);

// Shown first for a set that is not official.
inline constexpr std::string_view kSampleDataBanner =
    "Sample reference data: payments are not official";

}  // namespace zk

#endif  // ZK_MANAGER_DATA_SET_H_
