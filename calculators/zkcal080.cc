// Rate version 08.0: claims with through dates in 2008.
// The wage total blends the updated 2005 MSA rate with the CBSA-adjusted base rate.
#include "calculators/calculator.h"

namespace zk {
namespace {

constexpr RateVersion kVersion080{
    .base_rate_hospital = Rate::Units(13668),
    .base_rate_independent = Rate::Units(13249),
    .labor_share = Share::Units(53711),
    .nonlabor_share = Share::Units(46289),
    .cbsa_share = BlendShare::Units(75),
    .msa_share = BlendShare::Units(25),
    .budget_neutrality = Factor::Units(9116),
    .drug_addon = Factor::Units(11550),
    .update_steps = 3,
    .update_factors = {CoarseFactor::Units(1016), CoarseFactor::Units(1016), CoarseFactor::Units(1000)},
    .training_addon_dollars = 20,
    .training_addon_capd_dollars = 12,
    .home_dialysis_ratio = Fixed<1, 6>::Units(428571),
};
static_assert(IsSoundVersion(kVersion080));

}  // namespace
}  // namespace zk

ZK_DEFINE_CALCULATOR_ENTRY(ZKCAL080, ::zk::kVersion080)
