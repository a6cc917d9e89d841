// The calculator run shared by every rate version, as a template over the
// version's constants so that each calculator library compiles them into
// its code. Included only by the six rate-version modules; callers use the
// C entries (zkpps.h) or ZK_DEFINE_CALCULATOR_ENTRY.
#ifndef ZK_CALCULATORS_CALCULATOR_CORE_H_
#define ZK_CALCULATORS_CALCULATOR_CORE_H_

#include <array>
#include <cstdint>
#include <cstring>

#include "calculators/bsa_factor_table.h"
#include "calculators/calculator.h"
#include "calculators/powers.h"
#include "pricing/digits.h"
#include "pricing/field_catalogue.h"
#include "pricing/return_codes.h"

namespace zk {
namespace core {

// Body-size constants common to every version.
inline constexpr std::int64_t kBsaPivotE4 = 18400;           // 1.84 m2
inline constexpr std::int64_t kLowBmiLimitE4 = 185000;       // 18.5 kg/m2
inline constexpr std::int64_t kBmiFieldLimitE4 = 10000000;   // 1000.0000: beyond 3 integer digits
inline constexpr Factor14 kLowBmiFactor = Factor14::Units(11120);
inline constexpr Factor14 kUnitFactor14 = Factor14::Units(10000);
inline constexpr int kAdultAge = 17;  // body factors apply above this age

static_assert(kMaxHeightCentiCm == 30000 && kMaxWeightCentiKg == 50000,
              "the real powers cover exactly the sizes the edits let through");
static_assert(kMinBsaExponentMilli <= -kBsaPivotE4, "an area of 0.0000 has a factor");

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

template <std::size_t N>
inline void PutImage(char (&field)[N], const std::array<char, N>& image) {
  std::memcpy(field, image.data(), N);
}

inline constexpr auto kLowBmiImage = Image(kLowBmiFactor);
inline constexpr auto kUnitImage = Image(kUnitFactor14);

// Working fields of one call, all zero at the start.
struct Work {
  bool hospital = false;  // provider type "40" or "05"
  bool wage_index_digits = false;  // the wage index is all digits
  std::int64_t height_centi_cm = 0;
  std::int64_t weight_centi_kg = 0;
  std::int64_t thru_date = 0;   // CCYYMMDD as a number, once the edits passed
  std::int64_t birth_date = 0;
  int age = 0;
  Factor13 age_factor;
  std::int64_t bsa_e4 = 0;  // 7 digits, 4 decimals
  std::int64_t bmi_e4 = 0;  // exact rounded value; may exceed its 7 digits
  Factor14 bsa_factor;
  Factor14 bmi_factor;
  bool low_bmi_factor = false;  // bmi_factor is kLowBmiFactor, else 1
  Money42 base_rate;
  Index24 wage_index;
  Money72 msa_part;
  Money72 cbsa_part;
  Money72 wage_total;
  Money72 final_amount;
};

// The one way a step of the run reports a failure: the result's return
// code, which the run tests before each further step.
inline void SetRtc(PpsRecord& pps, const char (&code)[3]) { std::memcpy(pps.rtc, code, 2); }

// The four characters of a code as one number, for comparing codes.
inline constexpr std::uint32_t Code4(const char* p) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[3]));
}

inline bool IsValidRevCode(const char (&rev)[4]) {
  switch (Code4(rev)) {
    case Code4("0821"):
    case Code4("0831"):
    case Code4("0841"):
    case Code4("0851"):
    case Code4("0880"):
    case Code4("0881"):
      return true;
    default:
      return false;
  }
}

// The claim edits in their order: special payment indicator and wage
// index, birth date, weight, height, revenue code, condition code, height
// and weight limits, through date; the first that fails sets the return
// code. When all pass, the dates, height and weight are known to be digits
// and their values are in `w`.
// Inlined into each version's run: called out of line, these edits made a
// calculator call a quarter slower (benchmarks/calculator_bench).
[[gnu::always_inline]] inline void Edit(const BillRecord& bill, const CbsaWageData& cbsa,
                                        PpsRecord& pps, Work& w) {
  bool special_ok = bill.special_pmt_ind[0] == '1' || bill.special_pmt_ind[0] == ' ';
  // A wage index that is not all digits, or zero, can only be a claim's
  // special wage index passed on unchecked (the driver finds no zero in its
  // tables): it is as unusable as a bad indicator, and a claim is never
  // paid with a wage index it does not have.
  if (!special_ok || !w.wage_index_digits || AllChar(cbsa.wage_index, '0'))
    return SetRtc(pps, kSpecialPmtProb);
  // Zero or not all digits (read as zero here); a zero field with a space
  // among its zeros is not zero but fails the digit test, with the same
  // code.
  w.birth_date = DigitsValueOr(bill.birth_date, 0);
  if (w.birth_date == 0) return SetRtc(pps, kBirthProb);
  w.weight_centi_kg = DigitsValueOr(bill.weight, 0);
  if (w.weight_centi_kg == 0) return SetRtc(pps, kWeightProb);
  w.height_centi_cm = DigitsValueOr(bill.height, 0);
  if (w.height_centi_cm == 0) return SetRtc(pps, kHeightProb);
  if (!IsValidRevCode(bill.rev_code)) return SetRtc(pps, kRevCenterProb);
  if (!Equals(bill.cond_code, "73") && !Equals(bill.cond_code, "74") &&
      !Equals(bill.cond_code, "  "))
    return SetRtc(pps, kCondCodeProb);
  // Both fields are all digits: comparing their characters with the limit
  // is comparing their values.
  if (w.height_centi_cm > kMaxHeightCentiCm) return SetRtc(pps, kExceedHeightProb);
  if (w.weight_centi_kg > kMaxWeightCentiKg) return SetRtc(pps, kExceedWeightProb);
  // The driver rejects such a through date before any calculator runs; a
  // direct caller gets the driver's code rather than an age of non-digits.
  w.thru_date = DigitsValueOr(bill.thru_date, -1);
  if (w.thru_date < 0) return SetRtc(pps, kThruDateProb);
}

inline void BodyFactors(Work& w) {
  auto height_centi_cm = static_cast<std::int32_t>(w.height_centi_cm);
  auto weight_centi_kg = static_cast<std::int32_t>(w.weight_centi_kg);
  w.bsa_e4 = BodySurfaceAreaE4(height_centi_cm, weight_centi_kg);
  // W / H^2 x 10,000 with H and W in hundredths is w x 10^6 / h^2 exactly;
  // rounded half-up to 4 decimals.
  std::int64_t h2 = std::int64_t{height_centi_cm} * height_centi_cm;
  std::int64_t scaled = std::int64_t{weight_centi_kg} * 10'000'000'000;  // <= 5 x 10^14
  w.bmi_e4 = (2 * scaled + h2) / (2 * h2);

  bool adult = w.age > kAdultAge;
  if (adult) {
    auto exponent_milli = static_cast<std::int32_t>(w.bsa_e4 - kBsaPivotE4);
    w.bsa_factor = Factor14::Units(TabledBsaFactorE4(exponent_milli));
  } else {
    w.bsa_factor = kUnitFactor14;
  }
  // An index of 1000 or more does not fit its field; it is a huge index,
  // never a low one.
  bool low_bmi = w.bmi_e4 < kLowBmiLimitE4 && w.bmi_e4 < kBmiFieldLimitE4;
  w.low_bmi_factor = adult && low_bmi;
  w.bmi_factor = w.low_bmi_factor ? kLowBmiFactor : kUnitFactor14;
}

inline void FinalMovesFailed(BillRecord& bill, PpsRecord& pps, const char (&id)[6]) {
  if (bill.detail_flag[0] == 'T') {
    // Every claim field the calculator writes, the hemo/CAPD text too.
    char* b = reinterpret_cast<char*>(&bill);
    for (const FieldInfo* f : kFieldsWhere<FieldRecord::kBill, IsClaimOutput>)
      std::memset(FieldChars(b, *f), '0', f->width);
  }
  char rtc[2];
  std::memcpy(rtc, pps.rtc, 2);
  InitPps(pps);
  std::memcpy(pps.rtc, rtc, 2);
  SetText(pps.calc_version, id);
}

// One version's constants, with their display images.
template <const RateVersion& kV>
struct Constants {
  static_assert(IsSoundVersion(kV));
  static constexpr auto kLaborShare = Image(kV.labor_share);
  static constexpr auto kNonlaborShare = Image(kV.nonlabor_share);
  static constexpr auto kBudgetNeutrality = Image(kV.budget_neutrality);
  static constexpr auto kDrugAddon = Image(kV.drug_addon);
  static constexpr auto kCbsaShare = Image(kV.cbsa_share);
  static constexpr auto kMsaShare = Image(kV.msa_share);
  static constexpr auto kBaseRateHospital = Image(kV.base_rate_hospital);
  static constexpr auto kBaseRateIndependent = Image(kV.base_rate_independent);
  // The budget-neutrality and drug add-on factors enter the payment as one
  // exact product.
  static constexpr auto kFixedFactors = kV.budget_neutrality * kV.drug_addon;
  static constexpr std::array<char, 8> kHomeText = [] {
    std::array<char, 8> text{};
    text[0] = '0';
    auto ratio = Image(kV.home_dialysis_ratio.template Move<1, 6>());
    for (int i = 0; i < 7; ++i) text[1 + i] = ratio[i];
    return text;
  }();
};

// The provider type and the version's rates, set up before the edits; a
// provider type the run cannot use, or an MSA rate that a blending version
// cannot, sets the return code.
template <const RateVersion& kV>
inline void SetUpRates(const BillRecord& bill, PpsRecord& pps, const MsaRateData& msa,
                       const CbsaWageData& cbsa, Work& w) {
  using K = Constants<kV>;
  // The wage index is read once here. One that is not all digits fails
  // the edits; until then it is zero.
  const std::int64_t wage_index_units = DigitsValueOr(cbsa.wage_index, -1);
  w.wage_index_digits = wage_index_units >= 0;
  if (w.wage_index_digits) w.wage_index = Index24::Units(wage_index_units);
  bool hospital = Equals(bill.provider_type, "40") || Equals(bill.provider_type, "05");
  w.hospital = hospital;
  if (!hospital && !Equals(bill.provider_type, "41")) {
    Fill(pps.wage_adj_rate, '0');
    return SetRtc(pps, kProviderTypeProb);
  }
  PutImage(pps.labor_share, K::kLaborShare);
  PutImage(pps.nonlabor_share, K::kNonlaborShare);
  w.base_rate = hospital ? kV.base_rate_hospital : kV.base_rate_independent;
  const char (&msa_rate)[6] = hospital ? msa.hosp_rate : msa.indep_rate;
  // Copied as read; a version without an MSA part uses it for nothing else.
  Copy(pps.detail_msa_rate, msa_rate);
  if constexpr (kV.update_steps > 0) {
    // The driver only ever passes digits here; a caller that passes
    // anything else to a version that blends the MSA rate into the payment
    // has no usable wage-area data.
    const std::int64_t msa_rate_cents = DigitsValueOr(msa_rate, -1);
    if (msa_rate_cents < 0) return SetRtc(pps, kMsaCbsaProb);
    Money72 rate = Money42::Units(msa_rate_cents).template Move<7, 2>();
    for (int i = 0; i < kV.update_steps; ++i)
      rate = (rate * kV.update_factors[i]).template Round<7, 2>();
    w.msa_part = rate;
  }
}

template <const RateVersion& kV>
inline void Pay(BillRecord& bill, PpsRecord& pps, Work& w) {
  using K = Constants<kV>;
  if constexpr (kV.update_steps > 0) {
    w.msa_part = (w.msa_part * kV.msa_share).template Round<7, 2>();
  }
  // The shares and the budget-neutrality factor are the ones just written
  // into the result record.
  w.cbsa_part = ((w.base_rate * kV.labor_share * w.wage_index + w.base_rate * kV.nonlabor_share) *
                 kV.cbsa_share)
                    .template Round<7, 2>();
  w.wage_total = (w.cbsa_part + w.msa_part).template Move<7, 2>();
  w.final_amount =
      (w.wage_total * w.bmi_factor * w.bsa_factor * w.age_factor * K::kFixedFactors)
          .template Round<7, 2>();
  w.final_amount.Put(bill.facility_rate);

  // The training add-on or the home-dialysis ratio, the first rule that
  // matches; the detail text says which.
  char* hemo = bill.detail_hemo_capd;
  bool amount_changed = true;
  bool training = Equals(bill.cond_code, "73");
  bool capd = Equals(bill.rev_code, "0841");
  bool ccpd = Equals(bill.rev_code, "0851");
  if (Equals(bill.cond_code, "74") && (capd || ccpd)) {
    w.final_amount = (w.final_amount * kV.home_dialysis_ratio).template Round<7, 2>();
    std::memcpy(hemo, K::kHomeText.data(), 8);
  } else {
    int addon_dollars = 0;
    if (training && (Equals(bill.rev_code, "0821") || Equals(bill.rev_code, "0831") || ccpd)) {
      addon_dollars = kV.training_addon_dollars;
    } else if (training && capd) {
      addon_dollars = kV.training_addon_capd_dollars;
    }
    std::memcpy(hemo, " A      ", 8);
    PutDigits(hemo + 3, 2, static_cast<std::uint64_t>(addon_dollars));
    amount_changed = addon_dollars != 0;
    w.final_amount =
        (w.final_amount + Fixed<2, 0>::Units(addon_dollars)).template Move<7, 2>();
  }
  // Without a ratio or an add-on the amount is the one just written.
  if (amount_changed) {
    w.final_amount.Put(pps.composite_rate);
  } else {
    Copy(pps.composite_rate, bill.facility_rate);
  }
  w.wage_total.template Move<4, 2>().Put(pps.wage_adj_rate);
}

template <const RateVersion& kV>
inline void FinalMovesPaid(BillRecord& bill, PpsRecord& pps, const Work& w) {
  using K = Constants<kV>;
  Copy(pps.cond_code, bill.cond_code);
  Copy(pps.rev_code, bill.rev_code);
  Copy(pps.msa_code, bill.msa_code);
  Copy(pps.cbsa_code, bill.cbsa_code);
  w.age_factor.Put(pps.age_factor);
  w.bsa_factor.Put(pps.bsa_factor);
  PutImage(pps.bmi_factor, w.low_bmi_factor ? kLowBmiImage : kUnitImage);
  if (bill.detail_flag[0] == 'T') {
    PutImage(bill.detail_drug_factor, K::kDrugAddon);
    w.msa_part.template Move<4, 2>().Put(bill.detail_msa_amount);
    w.cbsa_part.template Move<4, 2>().Put(bill.detail_cbsa_amount);
    PutImage(bill.detail_base_rate,
             w.hospital ? K::kBaseRateHospital : K::kBaseRateIndependent);
    PutDigits(bill.detail_age, w.age);
    PutImage(pps.detail_cbsa_share, K::kCbsaShare);
    PutImage(pps.detail_msa_share, K::kMsaShare);
    w.wage_index.Abs().Put(pps.detail_wage_index);
    PutImage(pps.detail_labor_share, K::kLaborShare);
  } else {
    auto* b = reinterpret_cast<char*>(&bill);
    std::memset(b + kBillDetailGroup1Off, ' ', kBillDetailGroupLen);
    std::memset(b + kBillDetailGroup2Off, ' ', kBillDetailGroupLen);
    std::memset(reinterpret_cast<char*>(&pps) + kPpsDetailAreaOff, ' ', kPpsAreaLen);
  }
  SetText(pps.calc_version, kV.id);
}

}  // namespace core

template <const RateVersion& kV>
int RunCalculator(BillRecord& bill, PpsRecord& pps, const MsaRateData& msa,
                  const CbsaWageData& cbsa) {
  using K = core::Constants<kV>;
  InitPps(pps);
  core::Work w;
  SetText(pps.calc_version, kV.id);
  core::SetUpRates<kV>(bill, pps, msa, cbsa, w);
  core::PutImage(pps.budget_neutrality, K::kBudgetNeutrality);

  if (Equals(pps.rtc, kClaimPaid)) core::Edit(bill, cbsa, pps, w);
  if (Equals(pps.rtc, kClaimPaid)) {
    w.age = AgeInYears(w.thru_date, w.birth_date);
    w.age_factor = AgeFactor(w.age);
    core::BodyFactors(w);
    core::Pay<kV>(bill, pps, w);
    core::FinalMovesPaid<kV>(bill, pps, w);
  } else {
    core::FinalMovesFailed(bill, pps, kV.id);
  }
  return 0;
}

}  // namespace zk

// Defines the C entry of a calculator library over the shared core.
#define ZK_DEFINE_CALCULATOR_ENTRY(entry, version)                                        \
  extern "C" int entry(char* bill_record, char* pps_record, char* msa_rate_data,          \
                       char* cbsa_wage_data) {                                            \
    return ::zk::RunCalculator<version>(::zk::AsBill(bill_record), ::zk::AsPps(pps_record), \
                                        ::zk::AsMsa(msa_rate_data),                      \
                                        ::zk::AsCbsa(cbsa_wage_data));                   \
  }

#endif  // ZK_CALCULATORS_CALCULATOR_CORE_H_
