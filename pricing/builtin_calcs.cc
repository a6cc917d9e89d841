#include "pricing/builtin_calcs.h"

#include <string>

#include "zkpps.h"

namespace zk {
namespace {

// In the order of kCalcNameTable. An entry the table names that zkpps.h
// does not declare, or declares otherwise, does not compile.
constexpr CalcEntry kBuiltinEntries[kCalcCount] = {
#define ZK_RATE_YEAR(entry, id, after, before) &entry,
#include "pricing/rate_years.def"
};

}  // namespace

Status BuiltinCalculator(int calc, CalcEntry& entry) {
  if (calc < 0 || calc >= kCalcCount) return Status::Error("no calculator number " + std::to_string(calc));
  entry = kBuiltinEntries[calc];
  return Status::Ok();
}

}  // namespace zk
