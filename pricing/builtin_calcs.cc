#include "pricing/builtin_calcs.h"

#include <string>

#include "zkpps.h"

namespace zk {
namespace {

// In the order of kCalcNameTable.
constexpr CalcEntry kBuiltinEntries[kCalcCount] = {
    &ZKCAL062, &ZKCAL070, &ZKCAL071, &ZKCAL080, &ZKCAL091, &ZKCAL100,
};

}  // namespace

Status BuiltinCalculator(int calc, CalcEntry& entry) {
  if (calc < 0 || calc >= kCalcCount) return Status::Error("no calculator number " + std::to_string(calc));
  entry = kBuiltinEntries[calc];
  return Status::Ok();
}

}  // namespace zk
