// Claim records for tests, fuzz harnesses and benchmarks: a builder with a
// setter for each field a test fills, and the claim every calculator pays.
#ifndef ZK_TEST_SUPPORT_CLAIMS_H_
#define ZK_TEST_SUPPORT_CLAIMS_H_

#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/check.h"
#include "pricing/records.h"

namespace zk::testing {

// A claim record as a caller fills it: the fresh record (InitFreshBill:
// codes and texts spaces, numbers zeros, no detail), then the fields set
// below. Each setter takes the field's whole text: 8 characters for a date
// (CCYYMMDD), 9 for height and weight (hundredths), 4 for an MSA code, 5
// for a CBSA code, and so on.
class ClaimBuilder {
 public:
  ClaimBuilder() { InitFreshBill(bill_); }

  ClaimBuilder& ThruDate(std::string_view v) { return Fill(bill_.thru_date, v); }
  ClaimBuilder& BirthDate(std::string_view v) { return Fill(bill_.birth_date, v); }
  ClaimBuilder& Height(std::string_view v) { return Fill(bill_.height, v); }
  ClaimBuilder& Weight(std::string_view v) { return Fill(bill_.weight, v); }
  ClaimBuilder& MsaCode(std::string_view v) { return Fill(bill_.msa_code, v); }
  ClaimBuilder& CbsaCode(std::string_view v) { return Fill(bill_.cbsa_code, v); }
  ClaimBuilder& ProviderType(std::string_view v) { return Fill(bill_.provider_type, v); }
  ClaimBuilder& CondCode(std::string_view v) { return Fill(bill_.cond_code, v); }
  ClaimBuilder& RevCode(std::string_view v) { return Fill(bill_.rev_code, v); }
  ClaimBuilder& FacilityRate(std::string_view v) { return Fill(bill_.facility_rate, v); }
  ClaimBuilder& SpecialPmtInd(char c) {
    bill_.special_pmt_ind[0] = c;
    return *this;
  }
  ClaimBuilder& SpecialWageIndex(std::string_view v) { return Fill(bill_.special_wage_index, v); }
  // The special indicator "1" with the wage index to use.
  ClaimBuilder& WithSpecialWageIndex(std::string_view v) { return SpecialPmtInd('1').SpecialWageIndex(v); }
  ClaimBuilder& DetailFlag(char c) {
    bill_.detail_flag[0] = c;
    return *this;
  }

  const BillRecord& bill() const { return bill_; }
  operator BillRecord() const { return bill_; }

 private:
  template <std::size_t N>
  ClaimBuilder& Fill(char (&field)[N], std::string_view text) {
    ZK_CHECK(text.size() == N);
    std::memcpy(field, text.data(), N);
    return *this;
  }

  BillRecord bill_;
};

// A claim that every calculator pays and every check of the driver passes
// for any through date from 2006 to 2010: an independent facility (type
// 41), a patient born 1945-01-01, 170.00 cm and 70.00 kg, revenue code 0821
// without a condition code, MSA "  01" and CBSA "   01".
inline ClaimBuilder PaidClaim(std::string_view thru_date = "20100615") {
  ClaimBuilder c;
  c.ThruDate(thru_date)
      .BirthDate("19450101")
      .Height("000017000")
      .Weight("000007000")
      .RevCode("0821")
      .MsaCode("  01")
      .CbsaCode("   01")
      .ProviderType("41");
  return c;
}

// Rate records for calling a calculator directly, as the driver fills them
// for an MSA with the 2005 rates 127.57 (hospital) and 123.18
// (independent) and a CBSA with the 2010 wage index 1.0000.
inline constexpr char kMsaRateImage[ZK_MSA_RATE_DATA_SIZE + 1] = "    20050401012757012318";
inline constexpr char kCbsaWageImage2010[ZK_CBSA_WAGE_DATA_SIZE + 1] = "     20100101010000";

}  // namespace zk::testing

#endif  // ZK_TEST_SUPPORT_CLAIMS_H_
