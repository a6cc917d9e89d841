// What must hold after every pricing call, whatever bytes the caller
// passed: the checks the fuzz harnesses make after each call of a
// calculator entry or of ZKDRV100.
//
// Each check compares the claim record as it was passed (`before`) with the
// claim and result records as the call left them. A broken rule is reported
// on stderr with the three records and ends the process with abort(), which
// the fuzzer records as a finding.
#ifndef ZK_FUZZ_PRICING_INVARIANTS_H_
#define ZK_FUZZ_PRICING_INVARIANTS_H_

#include <cstddef>
#include <string_view>

#include "pricing/rate_years.h"
#include "pricing/records.h"

namespace zk::fuzz {

// Reports a broken rule, with the records involved, and aborts.
[[noreturn]] void Broken(std::string_view rule, const BillRecord& before, const BillRecord& after,
                         const PpsRecord& pps);

// The version ids a result may name: the driver's, then the calculators'
// (pricing/rate_years.def).
inline constexpr const char* kVersionIds[] = {
    "D10.0",
#define ZK_RATE_YEAR(entry, id, after, before) id,
#include "pricing/rate_years.def"
};
inline constexpr std::size_t kVersionIdCount = sizeof kVersionIds / sizeof kVersionIds[0];
static_assert(kVersionIdCount == 1 + kCalcCount);

// The rules every pricing outcome keeps, whoever decided it:
//  - the return code is one the system defines (FindReturnCode) and one the
//    pricer sets (never a code of the manager's own checks);
//  - PPS-CALC-VERSION is one of kVersionIds;
//  - a result the driver decided ("D10.0") is the initial image apart from
//    the return code, the id and, for "01", the rate carried on the claim;
//    and the claim record is untouched;
//  - a result a calculator decided follows CheckCalculatorOutcome.
void CheckOutcome(const BillRecord& before, const BillRecord& after, const PpsRecord& pps);

// The rules of a result a calculator decided:
//  - the return code is "00" or one of the calculator's own failure codes;
//  - a failed claim: the result is the initial image apart from the return
//    code and the id; the claim is untouched, or in detail mode has exactly
//    its output fields set to zeros;
//  - a paid claim: every amount and factor is all digits, the factors are
//    values the rules can give, the codes are copied from the claim, the
//    spares of the result are spaces; in detail mode every detail field is
//    digits (the hemo/CAPD area in one of its two forms; the MSA rate only
//    where the version blends it in, elsewhere as passed); outside detail
//    mode both claim detail groups and the result detail area and tail are
//    spaces;
//  - the claim's input fields and spare positions 60-75 never change; the
//    spares at 57-59 and 120-121 change only by the blanking of their
//    detail group on a paid claim outside detail mode.
void CheckCalculatorOutcome(const BillRecord& before, const BillRecord& after,
                            const PpsRecord& pps);

// The driver's screening, in its order, as a model: what the result of
// ZKDRV100 must be for the claim `before`, checked against `pps`. A claim
// that reaches a calculator must name the calculator of its through date's
// window.
void CheckDriverScreening(const BillRecord& before, const BillRecord& after,
                          const PpsRecord& pps);

// The id of the calculator whose window holds `thru_date`, or nullptr
// outside every window. REQUIRES: all digits.
const char* WindowCalculatorId(const char (&thru_date)[8]);

}  // namespace zk::fuzz

#endif  // ZK_FUZZ_PRICING_INVARIANTS_H_
