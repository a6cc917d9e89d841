/*
 * Turns DataSetLabel() into the kind and text the user sees, treating every label except
 * "official" as sample data.
 */
#include "manager/data_set.h"

#include <string_view>

#include "pricing/wage_tables.h"

namespace zk {

ReferenceDataSet BuiltInDataSet() {
  const std::string_view label = DataSetLabel();
  if (label == "official") return {.kind = "official", .text = "Official reference data"};
  return {.kind = "sample", .text = "Sample reference data: payments are not official"};
}

}  // namespace zk
