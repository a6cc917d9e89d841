#include "pricing/process_data_set.h"

#include <cstdlib>
#include <string>

namespace zk {

const ProcessDataSet& TheProcessDataSet() {
  // Never destroyed: threads may still price while the process exits.
  static const ProcessDataSet* const the = [] {
    auto* p = new ProcessDataSet;
    const char* dir = std::getenv(kDataSetVariable);
    if (dir == nullptr || *dir == '\0') return p;
    const Status loaded = LoadedWageSet::Load(dir, p->loaded);
    if (!loaded.ok()) {
      static const std::string reason = std::string(kDataSetVariable) + ": " + loaded.reason();
      p->error = reason.c_str();
    }
    return p;
  }();
  return *the;
}

}  // namespace zk
