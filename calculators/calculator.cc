#include "calculators/calculator.h"

#include <cstring>

#include "calculators/powers.h"
#include "pricing/digits.h"
#include "pricing/return_codes.h"

namespace zk {
namespace {

// Limits of edits 7 and 8, as display fields of 9(7)V99.
constexpr char kHeightLimit[] = "000030000";  // 300.00 cm
constexpr char kWeightLimit[] = "000050000";  // 500.00 kg
static_assert(sizeof(kHeightLimit) == sizeof(BillRecord::height) + 1);
static_assert(sizeof(kWeightLimit) == sizeof(BillRecord::weight) + 1);

constexpr const char* kValidRevCodes[] = {"0821", "0831", "0841", "0851", "0880", "0881"};

// Body-size constants common to every version.
constexpr std::int64_t kBsaPivotE4 = 18400;        // 1.84 m2
constexpr std::int64_t kLowBmiLimitE4 = 185000;    // 18.5 kg/m2
constexpr std::int64_t kBmiFieldLimitE4 = 10000000;  // 1000.0000: beyond 3 integer digits
constexpr Factor14 kLowBmiFactor = Factor14::Units(11120);
constexpr Factor14 kUnitFactor14 = Factor14::Units(10000);
constexpr int kAdultAge = 17;  // body factors apply above this age

static_assert(kMaxHeightCentiCm == 30000 && kMaxWeightCentiKg == 50000,
              "the real powers cover exactly the sizes the edits let through");
static_assert(kMinBsaExponentMilli <= -kBsaPivotE4, "an area of 0.0000 has a factor");

// Working fields of one call, all zero at the start.
struct Work {
  int age = 0;
  Factor13 age_factor;
  std::int64_t bsa_e4 = 0;   // 7 digits, 4 decimals
  std::int64_t bmi_e4 = 0;   // exact rounded value; may exceed its 7 digits
  Factor14 bsa_factor;
  Factor14 bmi_factor;
  Money42 base_rate;
  Index24 wage_index;
  Factor14 drug_addon;
  Money72 msa_part;
  Money72 cbsa_part;
  Money72 wage_total;
  Money72 final_amount;
};

bool IsHospitalBased(const char (&type)[2]) {
  return Equals(type, "40") || Equals(type, "05");
}

bool SetRtc(PpsRecord& pps, const char (&code)[3]) {
  std::memcpy(pps.rtc, code, 2);
  return false;
}

bool StillPaying(const PpsRecord& pps) { return Equals(pps.rtc, kClaimPaid); }

// Initialisation step 4 and the version's rate set-up. Returns false when
// the claim fails here.
bool SetUpRates(const RateVersion& v, const BillRecord& bill, PpsRecord& pps,
                const MsaRateData& msa, const CbsaWageData& cbsa, Work& w) {
  bool hospital = IsHospitalBased(bill.provider_type);
  if (!hospital && !Equals(bill.provider_type, "41")) {
    Fill(pps.wage_adj_rate, '0');
    return SetRtc(pps, kProviderTypeProb);
  }
  v.labor_share.Put(pps.labor_share);
  v.nonlabor_share.Put(pps.nonlabor_share);
  w.base_rate = hospital ? v.base_rate_hospital : v.base_rate_independent;
  const char (&msa_rate)[6] = hospital ? msa.hosp_rate : msa.indep_rate;
  Copy(pps.detail_msa_rate, msa_rate);
  // The driver only ever passes digits here; a caller that passes anything
  // else has no usable wage-area data.
  if (!AllDigits(msa_rate)) return SetRtc(pps, kMsaCbsaProb);
  // A wage index that is not all digits can only be a claim's special wage
  // index passed on unchecked: the claim fails edit 1 (see Edit below).
  if (AllDigits(cbsa.wage_index)) w.wage_index = Index24::FromDigits(cbsa.wage_index);

  Money72 rate = Money42::FromDigits(msa_rate).Move<7, 2>();
  for (int i = 0; i < v.update_steps; ++i) rate = (rate * v.update_factors[i]).Round<7, 2>();
  w.msa_part = v.update_steps > 0 ? rate : Money72();
  return true;
}

bool ContainsRevCode(const char (&rev)[4]) {
  for (const char* code : kValidRevCodes)
    if (std::memcmp(rev, code, 4) == 0) return true;
  return false;
}

template <std::size_t N>
bool ZeroOrNotDigits(const char (&field)[N]) {
  return AllChar(field, '0') || !AllDigits(field);
}

// Edits 1 to 8 in order; the first failure decides the code.
bool Edit(const BillRecord& bill, const CbsaWageData& cbsa, PpsRecord& pps) {
  bool special_ok = Equals(bill.special_pmt_ind, "1") || Equals(bill.special_pmt_ind, " ");
  if (!special_ok || !AllDigits(cbsa.wage_index)) return SetRtc(pps, kSpecialPmtProb);
  if (ZeroOrNotDigits(bill.birth_date)) return SetRtc(pps, kBirthProb);
  if (ZeroOrNotDigits(bill.weight)) return SetRtc(pps, kWeightProb);
  if (ZeroOrNotDigits(bill.height)) return SetRtc(pps, kHeightProb);
  if (!ContainsRevCode(bill.rev_code)) return SetRtc(pps, kRevCenterProb);
  if (!Equals(bill.cond_code, "73") && !Equals(bill.cond_code, "74") &&
      !Equals(bill.cond_code, "  "))
    return SetRtc(pps, kCondCodeProb);
  if (std::memcmp(bill.height, kHeightLimit, 9) > 0) return SetRtc(pps, kExceedHeightProb);
  if (std::memcmp(bill.weight, kWeightLimit, 9) > 0) return SetRtc(pps, kExceedWeightProb);
  // The driver rejects such a through date before any calculator runs; a
  // direct caller gets the driver's code rather than an age from non-digits.
  if (!AllDigits(bill.thru_date)) return SetRtc(pps, kThruDateProb);
  return true;
}

void BodyFactors(const BillRecord& bill, Work& w) {
  auto height_centi_cm = static_cast<std::int32_t>(DigitsValue(bill.height));
  auto weight_centi_kg = static_cast<std::int32_t>(DigitsValue(bill.weight));
  w.bsa_e4 = BodySurfaceAreaE4(height_centi_cm, weight_centi_kg);
  // W / H^2 x 10,000 with H and W in hundredths: w x 10^6 / h^2 exactly,
  // rounded half-up to 4 decimals.
  std::int64_t h2 = std::int64_t{height_centi_cm} * height_centi_cm;
  std::int64_t scaled = std::int64_t{weight_centi_kg} * 10'000'000'000;  // <= 5 x 10^14
  w.bmi_e4 = (2 * scaled + h2) / (2 * h2);

  bool adult = w.age > kAdultAge;
  if (adult) {
    auto exponent_milli = static_cast<std::int32_t>(w.bsa_e4 - kBsaPivotE4);
    w.bsa_factor = Factor14::Units(BsaFactorE4(exponent_milli));
  } else {
    w.bsa_factor = kUnitFactor14;
  }
  // An index of 1000 or more does not fit its field; it is a huge index,
  // never a low one.
  bool low_bmi = w.bmi_e4 < kLowBmiLimitE4 && w.bmi_e4 < kBmiFieldLimitE4;
  w.bmi_factor = adult && low_bmi ? kLowBmiFactor : kUnitFactor14;
}

void Pay(const RateVersion& v, BillRecord& bill, PpsRecord& pps, Work& w) {
  w.msa_part = (w.msa_part * v.msa_share).Round<7, 2>();
  Share15 labor = Share15::FromDigits(pps.labor_share);
  Share15 nonlabor = Share15::FromDigits(pps.nonlabor_share);
  w.cbsa_part =
      ((w.base_rate * labor * w.wage_index + w.base_rate * nonlabor) * v.cbsa_share).Round<7, 2>();
  w.wage_total = (w.cbsa_part + w.msa_part).Move<7, 2>();
  Factor14 budget_neutrality = Factor14::FromDigits(pps.budget_neutrality);
  w.final_amount = (w.wage_total * w.bmi_factor * w.bsa_factor * budget_neutrality *
                    w.age_factor * w.drug_addon)
                       .Round<7, 2>();
  w.final_amount.Put(bill.facility_rate);

  // The training add-on or the home-dialysis ratio, the first rule that
  // matches; the detail text says which.
  char* hemo = bill.detail_hemo_capd;
  bool training = Equals(bill.cond_code, "73");
  bool capd = Equals(bill.rev_code, "0841");
  bool ccpd = Equals(bill.rev_code, "0851");
  bool home = Equals(bill.cond_code, "74") && (capd || ccpd);
  if (home) {
    w.final_amount = (w.final_amount * v.home_dialysis_ratio).Round<7, 2>();
    hemo[0] = '0';
    PutDigits(hemo + 1, 7, v.home_dialysis_ratio.units());
  } else {
    int addon_dollars = 0;
    if (training && (Equals(bill.rev_code, "0821") || Equals(bill.rev_code, "0831") || ccpd)) {
      addon_dollars = v.training_addon_dollars;
    } else if (training && capd) {
      addon_dollars = v.training_addon_capd_dollars;
    }
    std::memcpy(hemo, " A      ", 8);
    PutDigits(hemo + 3, 2, addon_dollars);
    w.final_amount = (w.final_amount + Fixed<2, 0>::Units(addon_dollars)).Move<7, 2>();
  }
  w.final_amount.Put(pps.composite_rate);
  w.wage_total.Move<4, 2>().Put(pps.wage_adj_rate);
}

void FinalMovesPaid(const RateVersion& v, BillRecord& bill, PpsRecord& pps, const Work& w) {
  Copy(pps.cond_code, bill.cond_code);
  Copy(pps.rev_code, bill.rev_code);
  Copy(pps.msa_code, bill.msa_code);
  Copy(pps.cbsa_code, bill.cbsa_code);
  w.age_factor.Put(pps.age_factor);
  w.bsa_factor.Put(pps.bsa_factor);
  w.bmi_factor.Put(pps.bmi_factor);
  if (Equals(bill.detail_flag, "T")) {
    w.drug_addon.Put(bill.detail_drug_factor);
    w.msa_part.Move<4, 2>().Put(bill.detail_msa_amount);
    w.cbsa_part.Move<4, 2>().Put(bill.detail_cbsa_amount);
    w.base_rate.Put(bill.detail_base_rate);
    PutDigits(bill.detail_age, w.age);
    v.cbsa_share.Put(pps.detail_cbsa_share);
    v.msa_share.Put(pps.detail_msa_share);
    w.wage_index.Abs().Put(pps.detail_wage_index);
    v.labor_share.Put(pps.detail_labor_share);
  } else {
    auto* b = reinterpret_cast<char*>(&bill);
    std::memset(b + kBillDetailGroup1Off, ' ', kBillDetailGroupLen);
    std::memset(b + kBillDetailGroup2Off, ' ', kBillDetailGroupLen);
    std::memset(reinterpret_cast<char*>(&pps) + kPpsDetailAreaOff, ' ', kPpsAreaLen);
  }
  SetText(pps.calc_version, v.id);
}

void FinalMovesFailed(const RateVersion& v, BillRecord& bill, PpsRecord& pps) {
  if (Equals(bill.detail_flag, "T")) {
    Fill(bill.detail_drug_factor, '0');
    Fill(bill.detail_msa_amount, '0');
    Fill(bill.detail_cbsa_amount, '0');
    Fill(bill.facility_rate, '0');
    Fill(bill.detail_base_rate, '0');
    Fill(bill.detail_hemo_capd, '0');
    Fill(bill.detail_age, '0');
  }
  char rtc[2];
  std::memcpy(rtc, pps.rtc, 2);
  InitPps(pps);
  std::memcpy(pps.rtc, rtc, 2);
  SetText(pps.calc_version, v.id);
}

}  // namespace

int AgeInYears(const char (&thru_date)[8], const char (&birth_date)[8]) {
  auto year_diff = DigitsValue(thru_date, 4) - DigitsValue(birth_date, 4);
  int age = static_cast<int>((year_diff < 0 ? -year_diff : year_diff) % 1000);
  if (DigitsValue(thru_date + 4, 2) < DigitsValue(birth_date + 4, 2)) {
    age -= 1;
    if (age < 0) age = -age;  // an unsigned age keeps the magnitude
  }
  return age;
}

Factor13 AgeFactor(int age) {
  if (age < 18) return Factor13::Units(1620);
  if (age <= 44) return Factor13::Units(1223);
  if (age <= 59) return Factor13::Units(1055);
  if (age <= 69) return Factor13::Units(1000);
  if (age <= 79) return Factor13::Units(1094);
  return Factor13::Units(1174);
}

int RunCalculator(const RateVersion& v, BillRecord& bill, PpsRecord& pps,
                  const MsaRateData& msa, const CbsaWageData& cbsa) {
  InitPps(pps);
  Work w;
  SetText(pps.calc_version, v.id);
  SetUpRates(v, bill, pps, msa, cbsa, w);
  v.budget_neutrality.Put(pps.budget_neutrality);
  w.drug_addon = v.drug_addon;

  if (StillPaying(pps) && Edit(bill, cbsa, pps)) {
    w.age = AgeInYears(bill.thru_date, bill.birth_date);
    w.age_factor = AgeFactor(w.age);
  }
  if (StillPaying(pps)) {
    BodyFactors(bill, w);
    Pay(v, bill, pps, w);
    FinalMovesPaid(v, bill, pps, w);
  } else {
    FinalMovesFailed(v, bill, pps);
  }
  return 0;
}

}  // namespace zk
