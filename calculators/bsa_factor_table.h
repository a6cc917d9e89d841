// The BSA factor of every exponent the calculators can meet, made at build
// time from the exactly rounded power (gen_bsa_factor_table.cc), so that a
// claim costs one table read instead of an exponential. One copy serves
// every calculator: it lies in the calculator core library beside them
// (bsa_factor_table.cc, calculators/CMakeLists.txt).
#ifndef ZK_CALCULATORS_BSA_FACTOR_TABLE_H_
#define ZK_CALCULATORS_BSA_FACTOR_TABLE_H_

#include <cstdint>

#include "calculators/powers.h"

namespace zk {

inline constexpr std::int32_t kBsaFactorTableSize = kMaxBsaExponentMilli - kMinBsaExponentMilli + 1;
extern const std::uint16_t kBsaFactorTableE4[kBsaFactorTableSize];

// BsaFactorE4(exponent_milli), read from the table. An exponent outside the
// range (no area the edits allow has one) is taken at the nearest end.
inline std::int64_t TabledBsaFactorE4(std::int32_t exponent_milli) {
  std::int32_t k = exponent_milli < kMinBsaExponentMilli   ? kMinBsaExponentMilli
                   : exponent_milli > kMaxBsaExponentMilli ? kMaxBsaExponentMilli
                                                           : exponent_milli;
  return kBsaFactorTableE4[k - kMinBsaExponentMilli];
}

}  // namespace zk

#endif  // ZK_CALCULATORS_BSA_FACTOR_TABLE_H_
