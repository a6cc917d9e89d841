// The constants of one rate version. A calculator is the shared core run
// with one of these; nothing else differs between the six calculators.
#ifndef ZK_CALCULATORS_RATE_VERSION_H_
#define ZK_CALCULATORS_RATE_VERSION_H_

#include "pricing/fixed.h"

namespace zk {

inline constexpr int kMaxUpdateSteps = 3;

struct RateVersion {
  char id[6];                     // "C10.0": 5 characters and a terminator
  Money42 base_rate_hospital;     // provider types "40" and "05"
  Money42 base_rate_independent;  // provider type "41"
  Share15 labor_share;
  Share15 nonlabor_share;
  Share12 cbsa_share;             // of the wage blend
  Share12 msa_share;              // of the wage blend; 0.00 from 2009 on
  Factor14 budget_neutrality;
  Factor14 drug_addon;
  // Updates of the 2005 MSA composite rate, applied in order, each rounded
  // on its own. No update steps: the version has no MSA part at all.
  int update_steps;
  Factor13 update_factors[kMaxUpdateSteps];
  int training_addon_dollars;       // revenue codes 0821, 0831, 0851
  int training_addon_capd_dollars;  // revenue code 0841
  Fixed<1, 6> home_dialysis_ratio;  // three sevenths, cut to 6 decimals
};

// Checks every version must pass; each module asserts them at compile time.
constexpr bool IsSoundVersion(const RateVersion& v) {
  bool shares_whole = (v.labor_share + v.nonlabor_share).Compare(Share15::Units(100000)) == 0 &&
                      (v.cbsa_share + v.msa_share).Compare(Share12::Units(100)) == 0;
  bool steps_fit = v.update_steps >= 0 && v.update_steps <= kMaxUpdateSteps;
  bool blend_needs_updates = (v.msa_share.units() == 0) == (v.update_steps == 0);
  bool addons_fit = v.training_addon_dollars >= 0 && v.training_addon_dollars <= 99 &&
                    v.training_addon_capd_dollars >= 0 && v.training_addon_capd_dollars <= 99;
  bool id_fits = v.id[5] == '\0' && v.id[0] == 'C';
  return shares_whole && steps_fit && blend_needs_updates && addons_fit && id_fits;
}

}  // namespace zk

#endif  // ZK_CALCULATORS_RATE_VERSION_H_
