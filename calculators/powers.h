// The real power of the body surface area, rounded half-up to 4 decimals
// exactly as the exact real value would round. The BSA factor's power is
// read from a table made at build time (bsa_factor_table.h, from
// bsa_power.h).
//
// These are the only inexact steps of a payment. Every result below is the
// correctly rounded value: a fast evaluation decides the rounding whenever
// it is far enough from a rounding boundary, and an exact comparison with
// the boundary decides it otherwise (powers_exact.h). No call allocates.
// A call takes some tens of nanoseconds; one within the error bound of a
// half, under a microsecond.
// An input outside its range is a caller's fault and stops the program
// (base/check.h) in every build.
#ifndef ZK_CALCULATORS_POWERS_H_
#define ZK_CALCULATORS_POWERS_H_

#include <cstdint>

namespace zk {

inline constexpr std::int32_t kMaxHeightCentiCm = 30000;  // 300.00 cm, the height edit
inline constexpr std::int32_t kMaxWeightCentiKg = 50000;  // 500.00 kg, the weight edit

// Body surface area (0.007184 x H^0.725) x W^0.425 in square metres,
// H = height_centi_cm / 100 cm, W = weight_centi_kg / 100 kg, rounded
// half-up to 4 decimals; returned in units of 0.0001 m2.
// REQUIRES: 1 <= height_centi_cm <= kMaxHeightCentiCm,
//           1 <= weight_centi_kg <= kMaxWeightCentiKg.
std::int64_t BodySurfaceAreaE4(std::int32_t height_centi_cm, std::int32_t weight_centi_kg);

// The exponents of the BSA factor 1.037^(exponent_milli / 1000), whose
// values a claim reads from bsa_factor_table.h.
inline constexpr std::int32_t kMinBsaExponentMilli = -18400;  // area 0.0000
inline constexpr std::int32_t kMaxBsaExponentMilli = 50000;   // above any area the edits allow

}  // namespace zk

#endif  // ZK_CALCULATORS_POWERS_H_
