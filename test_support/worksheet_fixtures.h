// Forms and claim records of the worksheet fixtures in testdata/, as the
// manager leaves them after start-up and after CLAIM. The priced values are
// those of the rate years' worked examples.
#ifndef ZK_TEST_SUPPORT_WORKSHEET_FIXTURES_H_
#define ZK_TEST_SUPPORT_WORKSHEET_FIXTURES_H_

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "manager/form_block.h"
#include "pricing/records.h"
#include "test_support/fields.h"

namespace zk::testing {

// The name is a borrowed pointer, not a copy. The fixtures here pass string literals, which
// outlive any Claim.
struct Claim {
  const char* name;  // testdata/worksheet_<name>.txt
  FormDataBlock form;
  BillRecord bill;
};

// The form after start-up: texts spaces, digit fields zeros, the dates,
// version label and condition code "NA" set.
inline FormDataBlock InitialForm() {
  FormDataBlock f;
  std::memset(&f, ' ', sizeof f);
  for (auto* field : {f.msa_share, f.cbsa_share, f.msa_share_2, f.cbsa_share_2}) std::memset(field, '0', 3);
  for (auto* field : {f.msa_wage_amount, f.cbsa_wage_amount, f.cbsa_base_rate, f.wage_adj_rate,
                      f.msa_base_rate, f.wage_index, f.labor_share, f.nonlabor_share})
    std::memset(field, '0', 6);
  for (auto& amount : f.msa_amount) std::memset(amount, '0', 6);
  for (auto* field : {f.drug_factor, f.bsa_factor, f.bmi_factor, f.bn_factor, f.height, f.weight})
    std::memset(field, '0', 5);
  std::memset(f.age_factor, '0', 4);
  std::memset(f.case_mix_rate, '0', 9);
  std::memset(f.composite_rate, '0', 9);
  std::memset(f.addon_amount, '0', 2);
  std::memset(f.rtc, '0', 2);
  std::memset(f.rev_code, '0', 3);
  std::memset(f.thru_date, '0', 8);
  std::memset(f.birth_date, '0', 8);
  Put(f.low_date, "January 1, 2006");
  Put(f.high_date, "December 31, 2010");
  Put(f.version_label, "QT-01.5_M10.0");
  Put(f.cond_code, "NA");
  return f;
}

inline BillRecord FreshBill() {
  BillRecord b;
  InitFreshBill(b);
  return b;
}

// The fixtures fill this by position and nearly every member is a const char*, so two swapped
// texts still compile; keep member order and rows in step. Amounts are digits with an implied
// decimal point: case_mix_rate 000022768 is 227.68, and drug_factor 11450 is 1.1450.
struct Priced {
  const char* provider_type;
  const char* msa_code;
  const char* cbsa_code;
  const char* patient_id;
  const char* birth;  // CCYYMMDD
  const char* thru;   // CCYYMMDD
  const char* rev_code;
  const char* height;
  const char* weight;
  const char* cond_code;
  const char* calc_version;
  const char* msa_share;
  const char* cbsa_share;
  const char* drug_factor;
  const char* msa_wage_amount;
  const char* cbsa_wage_amount;
  const char* wage_adj_rate;
  const char* case_mix_rate;
  const char* composite_rate;
  const char* age_factor;
  const char* bsa_factor;
  const char* bmi_factor;
  const char* base_rate;
  const char* wage_index;
  const char* msa_base_rate;  // R1 or R2, zeros after 2008
  const char* training_text;
  // Entries left out of a row become null pointers, which PricedClaim turns into blank notes.
  const char* notes[3];
  const char* addon_amount;
};

inline Claim PricedClaim(const char* name, const Priced& p) {
  Claim c{name, InitialForm(), FreshBill()};
  FormDataBlock& f = c.form;
  BillRecord& b = c.bill;
  const std::string thru = p.thru;
  const std::string year = thru.substr(0, 4);
  Put(f.provider_type, p.provider_type);
  Put(f.msa_code, p.msa_code);
  Put(f.cbsa_code, p.cbsa_code);
  Put(f.patient_id, p.patient_id);
  Put(f.height, p.height);
  Put(f.weight, p.weight);
  Put(f.cond_code, p.cond_code);
  Put(f.rev_code, std::string_view(p.rev_code).substr(1));
  Put(f.thru_date, thru.substr(4, 4) + year);
  Put(f.birth_date, std::string(p.birth).substr(4, 4) + std::string(p.birth).substr(0, 4));
  Put(b.thru_date, p.thru);
  Put(b.birth_date, p.birth);
  Put(b.rev_code, p.rev_code);
  Put(f.calc_version, p.calc_version);
  Put(f.thru_date_text, thru.substr(4, 2) + "/" + thru.substr(6, 2) + "/" + year);
  Put(f.msa_share, p.msa_share);
  Put(f.cbsa_share, p.cbsa_share);
  Put(f.msa_share_2, p.msa_share);
  Put(f.cbsa_share_2, p.cbsa_share);
  Put(f.drug_factor, p.drug_factor);
  Put(f.msa_wage_amount, p.msa_wage_amount);
  Put(f.cbsa_wage_amount, p.cbsa_wage_amount);
  Put(f.wage_adj_rate, p.wage_adj_rate);
  Put(f.case_mix_rate, p.case_mix_rate);
  Put(f.composite_rate, p.composite_rate);
  Put(f.bn_factor, "09116");
  Put(f.age_factor, p.age_factor);
  Put(f.bsa_factor, p.bsa_factor);
  Put(f.bmi_factor, p.bmi_factor);
  Put(f.rtc, "00");
  Put(f.training_text, p.training_text);
  for (int i = 0; i < 3; ++i) Put(i == 0 ? f.note_1 : i == 1 ? f.note_2 : f.note_3, p.notes[i] ? p.notes[i] : "");
  Put(f.addon_amount, p.addon_amount);
  if (year <= "2008") {
    Put(f.msa_text[0], year + "  . . . . . . . . . . . . .");
    Put(f.msa_text[1], std::string(p.msa_share) + " % blend for " + year);
    Put(f.msa_amount[0], p.msa_wage_amount);
  } else {
    Put(f.msa_text[0], "MSA information is not relevant");
  }
  Put(f.msa_base_rate, p.msa_base_rate);
  const char* rate_text = std::string_view(p.provider_type) == "Hospital Based"
                              ? "Hospital based payment rate"
                              : "Independent based payment rate";
  Put(f.cbsa_text[0], rate_text);
  Put(f.cbsa_text[1], "National labor percentage");
  Put(f.cbsa_text[2], "CBSA wage index");
  Put(f.cbsa_text[3], rate_text);
  Put(f.cbsa_text[4], "Non labor percentage");
  Put(f.cbsa_text[5], std::string(p.cbsa_share) + " % blend FOR " + year + ". . . . . .");
  Put(f.cbsa_base_rate, p.base_rate);
  Put(f.labor_share, "053711");
  Put(f.nonlabor_share, "046289");
  Put(f.wage_index, p.wage_index);
  return c;
}

// PRINT before any claim.
inline Claim BeforeAnyClaim() { return Claim{"before_any_claim", InitialForm(), FreshBill()}; }

// 06.2 worked example: hospital based, MSA rate 127.57 (R1 129.61), wage
// index 1.0000, age 10, 140 cm, 35 kg, no condition code.
inline Claim Claim2006() {
  // The blend is 129.61 x 0.75 = 97.21 plus 134.53 x 0.25 = 33.63, together 130.84. Times the drug
  // factor 1.1450, 0.9116 and the age factor 1.620 that is 221.24.
  return PricedClaim("claim_2006",
                     {"Hospital Based", "0040", "10180", "PAT-2006-0001", "19960110", "20060615",
                      "0821", "14000", "03500", "NA", "C06.2", "075", "025", "11450", "009721",
                      "003363", "013084", "000022124", "000022124", "1620", "10000", "10000",
                      "013453", "010000", "012961", "Training does not apply", {}, "00"});
}

// The same claim priced by 07.1 (R2 131.68), with training for CAPD
// (condition code 73, revenue code 0841): 227.68 plus the 12.00 add-on.
inline Claim Claim2007() {
  return PricedClaim("claim_2007",
                     {"Hospital Based", "  12", "16974", "PAT-2007-0002", "19970110", "20070520",
                      "0841", "14000", "03500", "73", "C07.1", "050", "050", "11490", "006584",
                      "006834", "013418", "000022768", "000023968", "1620", "10000", "10000",
                      "013668", "010000", "013168", "Training", {"For CAPD"}, "12"});
}

// 09.1 second worked example: wage index 1.2000, age 50, 160 cm, 45 kg
// (BMI factor 1.1120).
inline Claim Claim2009() {
  return PricedClaim("claim_2009",
                     {"Hospital Based", "    ", "31084", "PAT-2009-0003", "19590302", "20090831",
                      "0821", "16000", "04500", "NA", "C09.1", "000", "100", "11520", "000000",
                      "014818", "014818", "000015760", "000015760", "1055", "08633", "11120",
                      "013381", "012000", "000000", "Training does not apply", {}, "00"});
}

// 10.0 worked example, independent, home dialysis (condition code 74,
// revenue code 0841): 140.14 x 3/7 = 60.06. CBSA 17780 has the wage index
// 1.0000 in 2010 in the reference data.
inline Claim HomeDialysis2010() {
  // case_mix_rate keeps the full 140.14, and only composite_rate carries the 3/7 amount.
  return PricedClaim("home_dialysis_2010",
                     {"Independent", "    ", "17780", "HOME-DIALYSIS", "19450331", "20100301",
                      "0841", "17000", "07000", "74", "C10.0", "000", "100", "11500", "000000",
                      "013515", "013515", "000014014", "000006006", "1000", "09891", "10000",
                      "013515", "010000", "000000", "CAPD Daily Rate",
                      {"With home dialysis of CAPD or CCPD",
                       "PPS composite rate is computed by multiplying",
                       "case mix factor adjusted rate by 3/7"},
                      "00"});
}

// The fixtures' header: printed 04/15/2010 at 15:07.
inline constexpr char kFixturePrintDate[8] = {'2', '0', '1', '0', '0', '4', '1', '5'};
inline constexpr int kFixtureHour = 15;
inline constexpr int kFixtureMinute = 7;

// The bytes of testdata/worksheet_<name>.txt; empty when it is missing.
inline std::string ReadFixture(const std::string& name) {
  // Binary mode keeps every byte as stored. A failed open raises nothing here: the stream buffer
  // is at its end at once and the result is an empty string.
  std::ifstream in(std::string(ZK_TESTDATA_DIR) + "/worksheet_" + name + ".txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zk::testing

#endif  // ZK_TEST_SUPPORT_WORKSHEET_FIXTURES_H_
