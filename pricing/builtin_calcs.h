// Binds the calculators built into the program (the static library
// zk_calculators): the entries are called directly and nothing is loaded.
#ifndef ZK_PRICING_BUILTIN_CALCS_H_
#define ZK_PRICING_BUILTIN_CALCS_H_

#include "pricing/driver.h"

namespace zk {

// A CalcBinder over the built-in entries ZKCAL062 ... ZKCAL100. Fails only
// for a number outside kCalcNameTable.
Status BuiltinCalculator(int calc, CalcEntry& entry);

}  // namespace zk

#endif  // ZK_PRICING_BUILTIN_CALCS_H_
