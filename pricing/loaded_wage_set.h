// A data set chosen at run time: read and checked by the rules of
// data_set/data_set.h, with its direct indexes built when it is loaded
// (well under the 50 ms allowed: about 0.5 ms for the sample set, measured
// by BM_LoadDataSet of benchmarks/driver_bench.cc), then priced with
// through a Driver exactly as the compiled-in set.
// Immutable once made, so any number of Drivers on any threads may share
// one.
#ifndef ZK_PRICING_LOADED_WAGE_SET_H_
#define ZK_PRICING_LOADED_WAGE_SET_H_

#include <memory>
#include <string>

#include "base/status.h"
#include "data_set/data_set.h"
#include "pricing/wage_set.h"

namespace zk {

class LoadedWageSet {
 public:
  // Loads the set in directory `dir`. On an error `out` is left as it was
  // and the reason names the file, the line and the rule.
  static Status Load(const std::string& dir, std::unique_ptr<const LoadedWageSet>& out);

  const WageSet& set() const { return set_; }
  const DataSetIdentity& identity() const { return data_.identity; }

  LoadedWageSet(const LoadedWageSet&) = delete;
  LoadedWageSet& operator=(const LoadedWageSet&) = delete;

 private:
  LoadedWageSet() = default;

  CheckedDataSet data_;
  area_index_internal::AreaIndexes index_{};
  WageSet set_{};
};

// The identity of the compiled-in set, as a loaded set has one.
const DataSetIdentity& BuiltinIdentity();

// The words outputs name a set by (DataSetIdentity::Title), for either kind.
std::string DataSetTitle(const WageSet& set);

}  // namespace zk

#endif  // ZK_PRICING_LOADED_WAGE_SET_H_
