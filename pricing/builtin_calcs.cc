#include "pricing/builtin_calcs.h"

#include <cstdio>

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

CalcEntry BuiltinCalculator(int calc, char* why, std::size_t why_size) {
  if (calc < 0 || calc >= kCalcCount) {
    std::snprintf(why, why_size, "no calculator number %d", calc);
    return nullptr;
  }
  return kBuiltinEntries[calc];
}

}  // namespace zk
