// Which wage-area reference data the built-in driver was built with, as the
// form shows it beside every payment.
#ifndef ZK_MANAGER_DATA_SET_H_
#define ZK_MANAGER_DATA_SET_H_

#include <string_view>

namespace zk {

struct ReferenceDataSet {
  std::string_view kind;  // "sample" or "official"
  std::string_view text;  // shown to the user
};

ReferenceDataSet BuiltInDataSet();

// Printed above the worksheet and shown with it when the tables are samples.
inline constexpr std::string_view kSampleDataBanner =
    "Sample reference data: payments are not official";

}  // namespace zk

#endif  // ZK_MANAGER_DATA_SET_H_
