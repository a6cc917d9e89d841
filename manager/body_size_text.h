// The patient's body surface area (m2) and body-mass index (kg/m2) of a
// priced claim as decimal text ("1.8097", "24.2215"), for the form to show
// beside the BSA and BMI factors. Computed by the calculators' own
// function (calculators/body_size.h) from the claim's height and weight,
// so each is the value its factor was derived from.
#ifndef ZK_MANAGER_BODY_SIZE_TEXT_H_
#define ZK_MANAGER_BODY_SIZE_TEXT_H_

#include <string>

#include "pricing/records.h"

namespace zk {

struct BodySizeText {
  std::string area;        // square metres, 4 decimals
  std::string mass_index;  // kilograms per square metre, 4 decimals
};

// Both empty when the claim's height or weight is not digits or not a
// size the calculators' edits let through (zero, over the limit): such a
// claim was not priced from them.
BodySizeText BodySizeTextOf(const BillRecord& bill);

}  // namespace zk

#endif  // ZK_MANAGER_BODY_SIZE_TEXT_H_
