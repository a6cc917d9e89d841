// The calculator run shared by every rate version, compiled once: the six
// calculators call this one copy with their constants (calculator.h), so a
// mix of claims of every year keeps one run's code in the caches, not six.

#include "calculators/calculator.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "calculators/body_size.h"
#include "calculators/bsa_factor_table.h"
#include "calculators/powers.h"
#include "base/check.h"
#include "pricing/digits.h"
#include "pricing/field_catalogue.h"
#include "pricing/return_codes.h"

namespace zk {
namespace core {

// Body-size constants common to every version.
inline constexpr std::int64_t kBsaPivotE4 = 18400;           // 1.84 m2
inline constexpr std::int64_t kLowBmiLimitE4 = 185000;       // 18.5 kg/m2
inline constexpr std::int64_t kBmiFieldLimitE4 = 10000000;   // 1000.0000: beyond 3 integer digits
inline constexpr Factor kLowBmiFactor = Factor::Units(11120);
inline constexpr Factor kUnitFactor = Factor::Units(10000);
inline constexpr int kAdultAge = 17;  // body factors apply above this age

static_assert(kMaxHeightCentiCm == 30000 && kMaxWeightCentiKg == 50000,
              "the real powers cover exactly the sizes the edits let through");
static_assert(kMinBsaExponentMilli <= -kBsaPivotE4, "an area of 0.0000 has a factor");

template <std::size_t N>
inline void PutImage(char (&field)[N], const std::array<char, N>& image) {
  std::memcpy(field, image.data(), N);
}

// Images of two neighbouring fields in one copy.
static_assert(offsetof(PpsRecord, nonlabor_share) == offsetof(PpsRecord, labor_share) + 6);
static_assert(offsetof(PpsRecord, detail_cbsa_share) == offsetof(PpsRecord, detail_msa_share) + 3);
template <std::size_t N>
inline void PutImages(PpsRecord& pps, std::size_t offset, const std::array<char, N>& images) {
  std::memcpy(reinterpret_cast<char*>(&pps) + offset, images.data(), N);
}

inline constexpr auto kLowBmiImage = Image(kLowBmiFactor);
inline constexpr auto kUnitImage = Image(kUnitFactor);

// The run's amounts are never negative: every input it multiplies is
// unsigned. Checking it where an amount is made lets the compiler drop the
// sign handling of the roundings that follow.
template <int I, int D>
inline Fixed<I, D> NotNegative(Fixed<I, D> value) {
  ZK_CHECK(!value.negative());
  return value;
}

// Working fields of one call, all zero at the start.
struct Work {
  bool wage_index_digits = false;  // the wage index is all digits
  std::int64_t height_centi_cm = 0;
  std::int64_t weight_centi_kg = 0;
  std::int64_t thru_date = 0;   // CCYYMMDD as a number, once the edits passed
  std::int64_t birth_date = 0;
  int age = 0;
  int age_row = 0;  // in the age factor table
  CoarseFactor age_factor;
  std::int64_t bsa_e4 = 0;  // 7 digits, 4 decimals
  std::int64_t bmi_e4 = 0;  // exact rounded value; may exceed its 7 digits
  Factor bsa_factor;
  Factor bmi_factor;
  bool low_bmi_factor = false;  // bmi_factor is kLowBmiFactor, else 1
  const VersionConstants::BaseRate* base = nullptr;  // of the facility's kind
  WageIndex wage_index;
  Amount msa_part;
  Amount cbsa_part;
  Amount wage_total;
  Amount final_amount;
};

// The one way a step of the run reports a failure: the result's return
// code, which the run tests before each further step.
inline void SetRtc(PpsRecord& pps, const char (&code)[3]) { std::memcpy(pps.rtc, code, 2); }

// The four characters of a code as one number, for comparing codes.
inline constexpr std::uint32_t Code4(const char* code) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// The revenue codes a claim may have, each in its own slot of eight by a
// multiplicative hash of its four characters (the multiplier came from a
// search for one that parts them); a code is valid when its slot holds it.
// One load and compare, where a chain of tests mispredicts on a mix.
inline constexpr std::uint32_t kRevCodeHashMultiplier = 0x155895;
inline constexpr int kRevCodeSlots = 8;
constexpr unsigned RevCodeSlot(std::uint32_t code4) {
  return static_cast<std::uint32_t>(code4 * kRevCodeHashMultiplier) >> 29;
}
inline constexpr const char* kValidRevCodes[] = {"0821", "0831", "0841", "0851", "0880", "0881"};
inline constexpr std::array<std::uint32_t, kRevCodeSlots> kRevCodeBySlot = [] {
  std::array<std::uint32_t, kRevCodeSlots> slots{};
  for (const char* code : kValidRevCodes) {
    if (slots[RevCodeSlot(Code4(code))] != 0) throw "two revenue codes share a slot";
    slots[RevCodeSlot(Code4(code))] = Code4(code);
  }
  // An empty slot holds 0, which only slot 0 could take for its own.
  if (slots[0] == 0) throw "slot 0 empty: the code 0 would be valid";
  return slots;
}();

inline bool IsValidRevCode(const char (&rev)[4]) {
  const std::uint32_t code = Code4(rev);
  return kRevCodeBySlot[RevCodeSlot(code)] == code;
}

// The claim edits in their order: special payment indicator and wage
// index, birth date, weight, height, revenue code, condition code, height
// and weight limits, through date; the first that fails sets the return
// code. When all pass, the dates, height and weight are known to be digits
// and their values are in `work`.
// Inlined into each version's run: called out of line, these edits made a
// calculator call a quarter slower (benchmarks/calculator_bench).
[[gnu::always_inline]] inline void Edit(const BillRecord& bill, const CbsaWageData& cbsa,
                                        PpsRecord& pps, Work& work) {
  bool special_ok = bill.special_pmt_ind[0] == '1' || bill.special_pmt_ind[0] == ' ';
  // A wage index that is not all digits, or zero, can only be a claim's
  // special wage index passed on unchecked (the driver finds no zero in its
  // tables): it is as unusable as a bad indicator, and a claim is never
  // paid with a wage index it does not have.
  if (!special_ok || !work.wage_index_digits || AllChar(cbsa.wage_index, '0'))
    return SetRtc(pps, kSpecialPmtProb);
  // Zero or not all digits (read as zero here); a zero field with a space
  // among its zeros is not zero but fails the digit test, with the same
  // code.
  work.birth_date = DigitsValueOr(bill.birth_date, 0);
  if (work.birth_date == 0) return SetRtc(pps, kBirthProb);
  work.weight_centi_kg = DigitsValueOr(bill.weight, 0);
  if (work.weight_centi_kg == 0) return SetRtc(pps, kWeightProb);
  work.height_centi_cm = DigitsValueOr(bill.height, 0);
  if (work.height_centi_cm == 0) return SetRtc(pps, kHeightProb);
  if (!IsValidRevCode(bill.rev_code)) return SetRtc(pps, kRevCenterProb);
  if (!Equals(bill.cond_code, "73") && !Equals(bill.cond_code, "74") &&
      !Equals(bill.cond_code, "  "))
    return SetRtc(pps, kCondCodeProb);
  // Both values were read above from fields of digits, none of them zero.
  if (work.height_centi_cm > kMaxHeightCentiCm) return SetRtc(pps, kExceedHeightProb);
  if (work.weight_centi_kg > kMaxWeightCentiKg) return SetRtc(pps, kExceedWeightProb);
  // A through date that is not all digits: the driver rejects it before
  // any calculator runs; a direct caller gets the driver's code rather
  // than an age of non-digits.
  work.thru_date = DigitsValueOr(bill.thru_date, -1);
  if (work.thru_date < 0) return SetRtc(pps, kThruDateProb);
}

[[gnu::always_inline]] inline void BodyFactors(Work& work) {
  auto height_centi_cm = static_cast<std::int32_t>(work.height_centi_cm);
  auto weight_centi_kg = static_cast<std::int32_t>(work.weight_centi_kg);
  const BodySize size = BodySizeOf(height_centi_cm, weight_centi_kg);
  work.bsa_e4 = size.area_e4;
  work.bmi_e4 = size.mass_index_e4;

  bool adult = work.age > kAdultAge;
  if (adult) {
    auto exponent_milli = static_cast<std::int32_t>(work.bsa_e4 - kBsaPivotE4);
    work.bsa_factor = Factor::Units(TabledBsaFactorE4(exponent_milli));
  } else {
    work.bsa_factor = kUnitFactor;
  }
  // An index of 1000 or more does not fit its field; it is a huge index,
  // never a low one.
  bool low_bmi = work.bmi_e4 < kLowBmiLimitE4 && work.bmi_e4 < kBmiFieldLimitE4;
  work.low_bmi_factor = adult && low_bmi;
  work.bmi_factor = work.low_bmi_factor ? kLowBmiFactor : kUnitFactor;
}

inline void FinalMovesFailed(BillRecord& bill, PpsRecord& pps, const char (&id)[6]) {
  if (bill.detail_flag[0] == 'T') {
    // Every claim field the calculator writes, the hemo/CAPD text too.
    char* bill_chars = reinterpret_cast<char*>(&bill);
    for (const FieldInfo* field : kFieldsWhere<FieldRecord::kBill, IsClaimOutput>)
      std::memset(FieldChars(bill_chars, *field), '0', field->width);
  }
  char rtc[2];
  std::memcpy(rtc, pps.rtc, 2);
  InitPps(pps);
  std::memcpy(pps.rtc, rtc, 2);
  SetText(pps.calc_version, id);
}

// The provider type and the version's rates, set up before the edits; a
// provider type the run cannot use, or an MSA rate that a blending version
// cannot, sets the return code. kBlend: the version blends the MSA rate
// into the payment (it has update steps).
template <bool kBlend>
[[gnu::always_inline]] inline void SetUpRates(const VersionConstants& constants,
                                              const BillRecord& bill, PpsRecord& pps,
                                              const MsaRateData& msa, const CbsaWageData& cbsa,
                                              Work& work) {
  const RateVersion& version = constants.version;
  // The wage index is read once here. One that is not all digits fails
  // the edits; until then it is zero.
  const std::int64_t wage_index_units = DigitsValueOr(cbsa.wage_index, -1);
  work.wage_index_digits = wage_index_units >= 0;
  if (work.wage_index_digits) work.wage_index = WageIndex::Units(wage_index_units);
  // Both tests, without a branch between them.
  bool hospital = (static_cast<int>(Equals(bill.provider_type, "40")) |
                   static_cast<int>(Equals(bill.provider_type, "05"))) != 0;
  if (!hospital && !Equals(bill.provider_type, "41")) {
    Fill(pps.wage_adj_rate, '0');
    return SetRtc(pps, kProviderTypeProb);
  }
  PutImages(pps, offsetof(PpsRecord, labor_share), constants.shares_image);
  work.base = hospital ? &constants.hospital : &constants.independent;
  const char (&msa_rate)[6] = hospital ? msa.hosp_rate : msa.indep_rate;
  // Copied as read; a version without an MSA part uses it for nothing else.
  Copy(pps.detail_msa_rate, msa_rate);
  if constexpr (kBlend) {
    // The driver only ever passes digits here; a caller that passes
    // anything else to a version that blends the MSA rate into the payment
    // has no usable wage-area data.
    const std::int64_t msa_rate_cents = DigitsValueOr(msa_rate, -1);
    if (msa_rate_cents < 0) return SetRtc(pps, kMsaCbsaProb);
    Amount rate = Rate::Units(msa_rate_cents).template Move<7, 2>();
    // A loop of constant length, unrolled: the compiler keeps track of
    // the rate's range through it.
    for (int i = 0; i < kMaxUpdateSteps; ++i) {
      if (i < version.update_steps) {
        rate = (rate * constants.update_factors[i].value()).template Round<7, 2>();
      }
    }
    work.msa_part = rate;
  }
}

template <bool kBlend>
[[gnu::always_inline]] inline void Pay(const VersionConstants& constants, BillRecord& bill,
                                       PpsRecord& pps, Work& work) {
  const RateVersion& version = constants.version;
  if constexpr (kBlend) {
    work.msa_part = (work.msa_part * constants.msa_share.value()).template Round<7, 2>();
  }
  // The shares and the budget-neutrality factor are the ones just written
  // into the result record; the base rate's products with the shares are
  // exact, made at compile time.
  work.cbsa_part = ((work.base->labor_part.value() * work.wage_index +
                     work.base->nonlabor_part.value()) *
                    constants.cbsa_share.value())
                       .template Round<7, 2>();
  work.wage_total = (work.cbsa_part + work.msa_part).template Move<7, 2>();
  work.final_amount =
      NotNegative(work.wage_total * work.bmi_factor * work.bsa_factor * work.age_factor *
                  constants.fixed_factors.value())
          .template Round<7, 2>();
  work.final_amount.Put(bill.facility_rate);

  // The training add-on or the home-dialysis ratio, the first rule that
  // matches; the detail text says which.
  char* hemo = bill.detail_hemo_capd;
  bool amount_changed = true;
  bool training = Equals(bill.cond_code, "73");
  bool capd = Equals(bill.rev_code, "0841");
  bool ccpd = Equals(bill.rev_code, "0851");
  if (Equals(bill.cond_code, "74") && (capd || ccpd)) {
    work.final_amount =
        (work.final_amount * constants.home_dialysis_ratio.value()).template Round<7, 2>();
    std::memcpy(hemo, constants.home_text.data(), 8);
  } else {
    // IsSoundVersion keeps both add-ons within 0 to 99.
    unsigned addon_dollars = 0;
    if (training && (Equals(bill.rev_code, "0821") || Equals(bill.rev_code, "0831") || ccpd)) {
      addon_dollars = static_cast<unsigned>(version.training_addon_dollars);
    } else if (training && capd) {
      addon_dollars = static_cast<unsigned>(version.training_addon_capd_dollars);
    }
    std::memcpy(hemo, " A      ", 8);
    PutDigits(hemo + 3, 2, addon_dollars);
    amount_changed = addon_dollars != 0;
    work.final_amount =
        (work.final_amount + Fixed<2, 0>::Units(addon_dollars)).template Move<7, 2>();
  }
  // Without a ratio or an add-on the amount is the one just written.
  if (amount_changed) {
    work.final_amount.Put(pps.composite_rate);
  } else {
    Copy(pps.composite_rate, bill.facility_rate);
  }
  work.wage_total.template Move<4, 2>().Put(pps.wage_adj_rate);
}

[[gnu::always_inline]] inline void FinalMovesPaid(const VersionConstants& constants,
                                                  BillRecord& bill, PpsRecord& pps,
                                                  const Work& work) {
  Copy(pps.cond_code, bill.cond_code);
  Copy(pps.rev_code, bill.rev_code);
  Copy(pps.msa_code, bill.msa_code);
  Copy(pps.cbsa_code, bill.cbsa_code);
  PutImage(pps.age_factor, kAgeFactorImages[work.age_row]);
  work.bsa_factor.Put(pps.bsa_factor);
  PutImage(pps.bmi_factor, work.low_bmi_factor ? kLowBmiImage : kUnitImage);
  if (bill.detail_flag[0] == 'T') {
    PutImage(bill.detail_drug_factor, constants.drug_addon_image);
    work.msa_part.template Move<4, 2>().Put(bill.detail_msa_amount);
    work.cbsa_part.template Move<4, 2>().Put(bill.detail_cbsa_amount);
    PutImage(bill.detail_base_rate, work.base->image);
    PutDigits(bill.detail_age, work.age);
    PutImages(pps, offsetof(PpsRecord, detail_msa_share), constants.blend_shares_image);
    work.wage_index.Abs().Put(pps.detail_wage_index);
    std::memcpy(pps.detail_labor_share, constants.shares_image.data(),
                sizeof pps.detail_labor_share);
  } else {
    auto* bill_chars = reinterpret_cast<char*>(&bill);
    std::memset(bill_chars + kBillDetailGroup1Off, ' ', kBillDetailGroupLen);
    std::memset(bill_chars + kBillDetailGroup2Off, ' ', kBillDetailGroupLen);
    std::memset(reinterpret_cast<char*>(&pps) + kPpsDetailAreaOff, ' ', kPpsAreaLen);
  }
}

}  // namespace core

template <bool kBlend>
int RunCalculator(const VersionConstants& constants, BillRecord& bill, PpsRecord& pps,
                  const MsaRateData& msa, const CbsaWageData& cbsa) {
  std::memcpy(&pps, constants.start_pps_image.data(), sizeof pps);
  core::Work work;
  core::SetUpRates<kBlend>(constants, bill, pps, msa, cbsa, work);

  if (Equals(pps.rtc, kClaimPaid)) core::Edit(bill, cbsa, pps, work);
  if (Equals(pps.rtc, kClaimPaid)) {
    work.age = AgeInYears(work.thru_date, work.birth_date);
    work.age_row = AgeFactorRow(work.age);
    work.age_factor = AgeFactorOfRow(work.age_row);
    core::BodyFactors(work);
    core::Pay<kBlend>(constants, bill, pps, work);
    core::FinalMovesPaid(constants, bill, pps, work);
  } else {
    core::FinalMovesFailed(bill, pps, constants.id);
  }
  return 0;
}

template int RunCalculator<true>(const VersionConstants&, BillRecord&, PpsRecord&,
                                 const MsaRateData&, const CbsaWageData&);
template int RunCalculator<false>(const VersionConstants&, BillRecord&, PpsRecord&,
                                  const MsaRateData&, const CbsaWageData&);

}  // namespace zk
