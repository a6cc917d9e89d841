// Rate version 09.1: claims with through dates in 2009.
// The wage adjustment uses the CBSA wage index alone.
#include "calculators/calculator.h"

namespace zk {
namespace {

constexpr RateVersion kVersion091{
    .base_rate_hospital = Rate::Units(13381),
    .base_rate_independent = Rate::Units(13381),
    .labor_share = Share::Units(53711),
    .nonlabor_share = Share::Units(46289),
    .cbsa_share = BlendShare::Units(100),
    .msa_share = BlendShare::Units(0),
    .budget_neutrality = Factor::Units(9116),
    .drug_addon = Factor::Units(11520),
    .update_steps = 0,
    .update_factors = {},
    .training_addon_dollars = 20,
    .training_addon_capd_dollars = 12,
    .home_dialysis_ratio = Fixed<1, 6>::Units(428571),
};
static_assert(IsSoundVersion(kVersion091));

}  // namespace
}  // namespace zk

ZK_DEFINE_CALCULATOR_ENTRY(ZKCAL091, ::zk::kVersion091)
