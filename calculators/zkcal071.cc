// Rate version 07.1: claims with through dates from 1 April to 31 December 2007.
// The wage total blends the updated 2005 MSA rate with the CBSA-adjusted base rate.
#include "calculators/calculator.h"

namespace zk {
namespace {

constexpr RateVersion kVersion071{
    .base_rate_hospital = Rate::Units(13668),
    .base_rate_independent = Rate::Units(13249),
    .labor_share = Share::Units(53711),
    .nonlabor_share = Share::Units(46289),
    .cbsa_share = BlendShare::Units(50),
    .msa_share = BlendShare::Units(50),
    .budget_neutrality = Factor::Units(9116),
    .drug_addon = Factor::Units(11490),
    .update_steps = 2,
    .update_factors = {CoarseFactor::Units(1016), CoarseFactor::Units(1016)},
    .training_addon_dollars = 20,
    .training_addon_capd_dollars = 12,
    .home_dialysis_ratio = Fixed<1, 6>::Units(428571),
};
static_assert(IsSoundVersion(kVersion071));

}  // namespace
}  // namespace zk

ZK_DEFINE_CALCULATOR_ENTRY(ZKCAL071, ::zk::kVersion071)
