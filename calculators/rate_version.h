// The constants of one rate version. A calculator is the shared core run
// with one of these; nothing else differs between the six calculators.
// Their display images and derived products are made at compile time
// (VersionConstants), so the shared run only copies and multiplies.
#ifndef ZK_CALCULATORS_RATE_VERSION_H_
#define ZK_CALCULATORS_RATE_VERSION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "pricing/fixed.h"
#include "pricing/records.h"

namespace zk {

inline constexpr int kMaxUpdateSteps = 3;

// The version's id is not here: it is the rate-year table's
// (pricing/rate_years.def), found by the calculator's entry name.
struct RateVersion {
  Rate base_rate_hospital;     // provider types "40" and "05"
  Rate base_rate_independent;  // provider type "41"
  Share labor_share;
  Share nonlabor_share;
  BlendShare cbsa_share;             // of the wage blend
  BlendShare msa_share;              // of the wage blend; 0.00 from 2009 on
  Factor budget_neutrality;
  Factor drug_addon;
  // Updates of the 2005 MSA composite rate, applied in order, each rounded
  // on its own. No update steps: the version has no MSA part at all.
  int update_steps;
  CoarseFactor update_factors[kMaxUpdateSteps];
  int training_addon_dollars;       // revenue codes 0821, 0831, 0851
  int training_addon_capd_dollars;  // revenue code 0841
  Fixed<1, 6> home_dialysis_ratio;  // three sevenths, cut to 6 decimals
};

// Checks every version must pass; each module asserts them at compile time.
constexpr bool IsSoundVersion(const RateVersion& v) {
  bool shares_whole = (v.labor_share + v.nonlabor_share).Compare(Share::Units(100000)) == 0 &&
                      (v.cbsa_share + v.msa_share).Compare(BlendShare::Units(100)) == 0;
  bool steps_fit = v.update_steps >= 0 && v.update_steps <= kMaxUpdateSteps;
  bool blend_needs_updates = (v.msa_share.units() == 0) == (v.update_steps == 0);
  bool addons_fit = v.training_addon_dollars >= 0 && v.training_addon_dollars <= 99 &&
                    v.training_addon_capd_dollars >= 0 && v.training_addon_capd_dollars <= 99;
  return shares_whole && steps_fit && blend_needs_updates && addons_fit;
}

// The display image of a constant, made at compile time.
template <int I, int D>
constexpr std::array<char, I + D> Image(Fixed<I, D> value) {
  std::array<char, I + D> image{};
  Int128 units = value.units() < 0 ? -value.units() : value.units();
  for (int i = I + D; i-- > 0;) {
    image[i] = static_cast<char>('0' + static_cast<int>(units % 10));
    units /= 10;
  }
  return image;
}

// A version with what the run writes of it already made: the images of
// its constants and the product of its two fixed factors. The run reads
// the factors as small unsigned units (Small below): the compiler then
// knows every product it forms from them fits 64 bits and is not
// negative, as it did when each calculator had its constants compiled in.
struct VersionConstants {
  // A constant's units, known to lie in [0, 2^32) (or [0, 2^64) for a
  // Small<F, std::uint64_t>).
  template <class F, class Units = std::uint32_t>
  struct Small {
    Units units = 0;
    constexpr F value() const { return F::Units(units); }
  };

  // The base rate of a kind of facility, with its products with the two
  // shares, which the wage adjustment adds.
  struct BaseRate {
    std::array<char, 6> image;
    Small<decltype(Rate{} * Share{})> labor_part;     // base rate x labor share
    // Base rate x non-labor share, with the decimals of the labor part
    // times a wage index, to which it is added.
    Small<Fixed<5, 11>, std::uint64_t> nonlabor_part;
  };

  char id[6];  // PPS-CALC-VERSION: 5 characters and a terminator
  RateVersion version;
  BaseRate hospital;     // provider types "40" and "05"
  BaseRate independent;  // provider type "41"
  Small<BlendShare> cbsa_share;
  Small<BlendShare> msa_share;
  Small<CoarseFactor> update_factors[kMaxUpdateSteps];
  Small<Fixed<1, 6>> home_dialysis_ratio;
  // The labor share's image, then the non-labor share's: the result
  // record holds them side by side.
  std::array<char, 12> shares_image;
  std::array<char, 5> drug_addon_image;
  // The MSA share's image, then the CBSA share's, side by side in the
  // result's detail.
  std::array<char, 6> blend_shares_image;
  // The budget-neutrality and drug add-on factors enter the payment as one
  // exact product.
  Small<decltype(Factor{} * Factor{})> fixed_factors;
  std::array<char, 8> home_text;  // the detail text of a home-dialysis claim
  // The result record as a run starts it: the initial image with the
  // version's id and budget-neutrality factor.
  std::array<char, sizeof(PpsRecord)> start_pps_image;
};

// The units of a constant for a Small. REQUIRES: they fit Units and are
// not negative, which the compile-time evaluation of MakeVersionConstants
// enforces.
template <class Units = std::uint32_t>
constexpr Units SmallUnits(Int128 units) {
  if (units < 0 || units > static_cast<Int128>(~Units{0})) throw "a constant out of a Small's range";
  return static_cast<Units>(units);
}

// The constants of version `v`, whose id is `id`.
constexpr VersionConstants MakeVersionConstants(const RateVersion& v, const char (&id)[6]) {
  VersionConstants c{};
  c.version = v;
  for (std::size_t i = 0; i < sizeof id; ++i) c.id[i] = id[i];
  for (auto [base, rate] : {std::pair{&c.hospital, v.base_rate_hospital},
                            std::pair{&c.independent, v.base_rate_independent}}) {
    base->image = Image(rate);
    base->labor_part.units = SmallUnits((rate * v.labor_share).units());
    base->nonlabor_part.units =
        SmallUnits<std::uint64_t>((rate * v.nonlabor_share).template Move<5, 11>().units());
  }
  c.cbsa_share.units = SmallUnits(v.cbsa_share.units());
  c.msa_share.units = SmallUnits(v.msa_share.units());
  for (int i = 0; i < kMaxUpdateSteps; ++i) {
    c.update_factors[i].units = SmallUnits(v.update_factors[i].units());
  }
  c.home_dialysis_ratio.units = SmallUnits(v.home_dialysis_ratio.units());
  for (int i = 0; i < 6; ++i) {
    c.shares_image[i] = Image(v.labor_share)[i];
    c.shares_image[6 + i] = Image(v.nonlabor_share)[i];
  }
  c.drug_addon_image = Image(v.drug_addon);
  for (int i = 0; i < 3; ++i) {
    c.blend_shares_image[i] = Image(v.msa_share)[i];
    c.blend_shares_image[3 + i] = Image(v.cbsa_share)[i];
  }
  c.fixed_factors.units = SmallUnits((v.budget_neutrality * v.drug_addon).units());
  c.home_text[0] = '0';
  auto ratio = Image(v.home_dialysis_ratio);
  for (int i = 0; i < 7; ++i) c.home_text[1 + i] = ratio[i];
  for (std::size_t i = 0; i < sizeof(PpsRecord); ++i) c.start_pps_image[i] = kInitialPpsImage[i];
  for (std::size_t i = 0; i < sizeof PpsRecord::calc_version; ++i) {
    c.start_pps_image[offsetof(PpsRecord, calc_version) + i] = id[i];
  }
  const auto budget_neutrality = Image(v.budget_neutrality);
  for (std::size_t i = 0; i < sizeof PpsRecord::budget_neutrality; ++i) {
    c.start_pps_image[offsetof(PpsRecord, budget_neutrality) + i] = budget_neutrality[i];
  }
  return c;
}

}  // namespace zk

#endif  // ZK_CALCULATORS_RATE_VERSION_H_
