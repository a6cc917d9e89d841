// The data set of the process-wide driver of libZKDRV100.so: the
// compiled-in set, or the one ZKPPS_DATA_SET names when the library is
// loaded (include/zkpps.h, convention 9). Read once, kept for the life of
// the process.
#ifndef ZK_PRICING_PROCESS_DATA_SET_H_
#define ZK_PRICING_PROCESS_DATA_SET_H_

#include <memory>

#include "pricing/loaded_wage_set.h"

namespace zk {

inline constexpr char kDataSetVariable[] = "ZKPPS_DATA_SET";

struct ProcessDataSet {
  std::unique_ptr<const LoadedWageSet> loaded;  // null: the compiled-in set
  const char* error = nullptr;                  // the reason the named set was refused; null when none
  const WageSet& set() const { return loaded != nullptr ? loaded->set() : kBuiltinWageSet; }
};

// Reads ZKPPS_DATA_SET on the first call; the same answer ever after.
// Safe to call from several threads.
const ProcessDataSet& TheProcessDataSet();

}  // namespace zk

#endif  // ZK_PRICING_PROCESS_DATA_SET_H_
