/*
 * Finds a calculator's linked-in entry by number, its zero-based place in the array.
 */
#include "pricing/builtin_calcs.h"

#include <cstdio>

#include "zkpps.h"

namespace zk {
namespace {

// In the order of kCalcNameTable.
constexpr CalcEntry kBuiltinEntries[kCalcCount] = {
    &ZKCAL062, &ZKCAL070, &ZKCAL071, &ZKCAL080, &ZKCAL091, &ZKCAL100,
};

}  // namespace

CalcEntry BuiltinCalculator(int calc, char* why, std::size_t why_size) {
  // A refused number leaves its reason in why; success leaves why untouched.
  if (calc < 0 || calc >= kCalcCount) {
    std::snprintf(why, why_size, "no calculator number %d", calc);
    return nullptr;
  }
  return kBuiltinEntries[calc];
}

}  // namespace zk
