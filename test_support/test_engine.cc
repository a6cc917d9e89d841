#include "test_support/test_engine.h"

#include <cstring>

#include "pricing/digits.h"
#include "pricing/records.h"
#include "test_support/claims.h"

namespace zk::batch::testing {

namespace {

class TestPricer : public ClaimPricer {
 public:
  void Price(BillRecord& bill, PpsRecord& pps) override {
    InitPps(pps);
    std::memcpy(pps.calc_version, "D10.0", 5);
    // A rate of all zeros or with a non-digit counts as not given and falls through to the
    // provider type.
    if (AllDigits(bill.facility_rate) && !AllChar(bill.facility_rate, '0')) {
      std::memcpy(pps.rtc, "01", 2);
      std::memcpy(pps.composite_rate, bill.facility_rate, 9);
      return;
    }
    std::memcpy(pps.calc_version, "T01.0", 5);
    if (Equals(bill.provider_type, "41") || Equals(bill.provider_type, "40")) {
      std::memcpy(pps.rtc, "00", 2);
      std::memcpy(pps.composite_rate, bill.height, 9);
      // Changes the caller's bill too: pricing it again with a non-zero numeric height would take
      // the first branch and return "01".
      std::memcpy(bill.facility_rate, bill.height, 9);
      std::memcpy(pps.msa_code, bill.msa_code, 4);
      std::memcpy(pps.cbsa_code, bill.cbsa_code, 5);
      return;
    }
    std::memcpy(pps.rtc, "52", 2);
  }
};

}  // namespace

std::unique_ptr<ClaimPricer> TestEngine::NewPricer() {
  // The increment is atomic, so concurrent calls are all counted.
  pricers_made_.fetch_add(1);
  return std::make_unique<TestPricer>();
}

std::string TestClaim(std::string_view provider_type, std::string_view height, std::string_view thru_date,
                      std::string_view facility_rate) {
  const BillRecord bill = zk::testing::PaidClaim(thru_date)
                             .BirthDate("19500101")
                             .Height(height)
                             .ProviderType(provider_type)
                             .FacilityRate(facility_rate);
  return std::string(reinterpret_cast<const char*>(&bill), sizeof bill);
}

}  // namespace zk::batch::testing
