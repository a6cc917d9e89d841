// Binds calculator entries by loading the calculator libraries by name.
//
// The rule, for calculator NAME (8 characters, e.g. "ZKCAL100"):
//  1. "lib<NAME>.so" in the private directory "zkpps/" (ZK_CALCULATOR_DIR)
//     beside the object that holds this code (the driver library
//     libZKDRV100.so), where the calculator plugins are installed and built;
//  2. "lib<NAME>.so" in the directory of that object itself. Its directory
//     is made absolute when the object is loaded, never later, so a program
//     that changes its directory afterwards still loads from the same place;
//  3. otherwise "lib<NAME>.so" through the dynamic loader's normal search
//     (LD_LIBRARY_PATH, the driver's run path, the loader cache, the system
//     directories).
// The entry is the library's symbol NAME. A library once bound stays loaded
// for the life of the process. Loading happens on a calculator's first
// claim only; the driver keeps the entry.
#ifndef ZK_PRICING_CALC_LOADER_H_
#define ZK_PRICING_CALC_LOADER_H_

#include "pricing/driver.h"

namespace zk {

// A CalcBinder: loads calculator `calc` of kCalcNameTable by the rule above.
// On failure the reason names the calculator and gives the loader's words.
Status LoadCalculator(int calc, CalcEntry& entry);

// The same rule for any entry name of 1 to 8 characters (NUL-terminated).
Status LoadEntryByName(const char* name, CalcEntry& entry);

}  // namespace zk

#endif  // ZK_PRICING_CALC_LOADER_H_
