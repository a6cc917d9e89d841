// Rate version 06.2: claims with through dates in 2006.
// The wage total blends the updated 2005 MSA rate with the CBSA-adjusted base rate.
#include "calculators/calculator.h"

namespace zk {
namespace {

constexpr RateVersion kVersion062{
    .base_rate_hospital = Rate::Units(13453),
    .base_rate_independent = Rate::Units(13040),
    .labor_share = Share::Units(53711),
    .nonlabor_share = Share::Units(46289),
    .cbsa_share = BlendShare::Units(25),
    .msa_share = BlendShare::Units(75),
    .budget_neutrality = Factor::Units(9116),
    .drug_addon = Factor::Units(11450),
    .update_steps = 1,
    .update_factors = {CoarseFactor::Units(1016)},
    .training_addon_dollars = 20,
    .training_addon_capd_dollars = 12,
    .home_dialysis_ratio = Fixed<1, 6>::Units(428571),
};
static_assert(IsSoundVersion(kVersion062));

}  // namespace
}  // namespace zk

ZK_DEFINE_CALCULATOR_ENTRY(ZKCAL062, ::zk::kVersion062)
