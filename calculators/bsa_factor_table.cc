/*
 * Defines the factor array that TabledBsaFactorE4 indexes.
 */
#include "calculators/bsa_factor_table.h"

namespace zk {

// Entries must run in ascending exponent order, with kMinBsaExponentMilli at index 0.
const std::uint16_t kBsaFactorTableE4[] = {
#include "bsa_factor_table.inc"
};
static_assert(sizeof(kBsaFactorTableE4) / sizeof(kBsaFactorTableE4[0]) == kBsaFactorTableSize,
              "one factor for every exponent");

}  // namespace zk
