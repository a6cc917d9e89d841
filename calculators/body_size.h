// The patient's body surface area and body-mass index from the claim's
// height and weight, both rounded half-up to 4 decimals: the values the
// calculators derive the BSA and BMI factors from, and that a caller may
// show beside those factors. One definition for both, so a shown value is
// the one the factor came from.
#ifndef ZK_CALCULATORS_BODY_SIZE_H_
#define ZK_CALCULATORS_BODY_SIZE_H_

#include <cstdint>

#include "calculators/powers.h"

namespace zk {

struct BodySize {
  std::int64_t area_e4 = 0;        // square metres, 4 decimals (7 digits)
  std::int64_t mass_index_e4 = 0;  // kg/m2, 4 decimals; may exceed 7 digits
};

// W / H^2 x 10,000 with H and W in hundredths is w x 10^6 / h^2 exactly;
// rounded half-up to 4 decimals, in units of 0.0001 kg/m2.
// REQUIRES: 1 <= height_centi_cm <= kMaxHeightCentiCm,
//           0 <= weight_centi_kg <= kMaxWeightCentiKg.
inline std::int64_t BodyMassIndexE4(std::int32_t height_centi_cm, std::int32_t weight_centi_kg) {
  const std::int64_t height_squared = std::int64_t{height_centi_cm} * height_centi_cm;
  const std::int64_t scaled = std::int64_t{weight_centi_kg} * 10'000'000'000;  // <= 5 x 10^14
  return (2 * scaled + height_squared) / (2 * height_squared);
}

// REQUIRES: 1 <= height_centi_cm <= kMaxHeightCentiCm,
//           1 <= weight_centi_kg <= kMaxWeightCentiKg.
inline BodySize BodySizeOf(std::int32_t height_centi_cm, std::int32_t weight_centi_kg) {
  return BodySize{BodySurfaceAreaE4(height_centi_cm, weight_centi_kg),
                  BodyMassIndexE4(height_centi_cm, weight_centi_kg)};
}

}  // namespace zk

#endif  // ZK_CALCULATORS_BODY_SIZE_H_
