#include "manager/data_set.h"

namespace zk {

// FILL IN: ask the driver which data set it was built with. Until the driver
// names it, the build carries the sample tables, and says so.
ReferenceDataSet BuiltInDataSet() {
  return {.kind = "sample",
          .text = "Sample reference data: payments are not official"};
}

}  // namespace zk
