// The claim mix of the driver benchmarks (driver_bench.cc,
// driver_own_share_bench.cc): claims of every rate-version window, rural
// and urban areas, special wage indexes, both facility kinds, training and
// home dialysis, with and without detail.
#ifndef ZK_BENCHMARKS_DRIVER_MIX_H_
#define ZK_BENCHMARKS_DRIVER_MIX_H_

#include <cstdio>
#include <cstring>
#include <vector>

#include "pricing/records.h"
#include "pricing/return_codes.h"
#include "test_support/claims.h"
#include "zkpps.h"

namespace zk::bench {

struct Area {
  const char* msa;
  const char* cbsa;
  const char* special_index;  // nullptr: the CBSA tables
};

// Rural and urban codes of both families, a code that takes an earlier
// year's index, and special wage indexes.
inline constexpr Area kAreas[] = {
    {"  01", "   01", nullptr}, {"  33", "   45", nullptr}, {"0040", "10180", nullptr},
    {"4420", "30760", nullptr}, {"9340", "49740", nullptr}, {"5740", "35084", nullptr},
    {"1580", "23104", nullptr}, {"8660", "42340", "011500"}, {"  02", "47240", "009012"},
};

inline constexpr const char* kThruDates[] = {"20060615", "20070215", "20070615", "20080615",
                                      "20090615", "20100615", "20061231", "20101231"};

inline std::vector<zk::BillRecord> PricedMix() {
  const char* cond[] = {"  ", "73", "74", "  "};
  const char* rev[] = {"0821", "0831", "0841", "0851", "0880", "0881"};
  std::vector<zk::BillRecord> mix;
  int i = 0;
  for (const char* thru : kThruDates) {
    for (const Area& area : kAreas) {
      char height[16], weight[16];
      std::snprintf(height, sizeof height, "%09d", 14000 + i * 97 % 6000);
      std::snprintf(weight, sizeof weight, "%09d", 4000 + i * 211 % 9000);
      testing::ClaimBuilder bill = testing::PaidClaim(thru);
      bill.CondCode(cond[i % 4])
          .RevCode(rev[i % 6])
          .Height(height)
          .Weight(weight)
          .BirthDate(i % 7 == 0 ? "20000301" : "19480701")
          .MsaCode(area.msa)
          .CbsaCode(area.cbsa)
          .ProviderType(i % 3 == 0 ? "40" : (i % 3 == 1 ? "41" : "05"))
          .DetailFlag(i % 2 ? 'T' : ' ');
      if (area.special_index != nullptr) bill.WithSpecialWageIndex(area.special_index);
      mix.push_back(bill);
      ++i;
    }
  }
  return mix;
}

// The priced mix with one claim in eight turned into one the driver stops
// (through date, rate on the bill, unknown or refused codes).
inline std::vector<zk::BillRecord> MixWithRejects() {
  std::vector<zk::BillRecord> mix = PricedMix();
  for (std::size_t i = 0; i < mix.size(); i += 8) {
    zk::BillRecord& bill = mix[i];
    switch ((i / 8) % 4) {
      case 0: std::memcpy(bill.thru_date, "20051231", 8); break;
      case 1: std::memcpy(bill.facility_rate, "000015000", 9); break;
      case 2: std::memcpy(bill.cbsa_code, "99999", 5); bill.special_pmt_ind[0] = ' '; break;
      default: std::memcpy(bill.cbsa_code, "16020", 5); bill.special_pmt_ind[0] = ' ';
               std::memcpy(bill.thru_date, "20090615", 8); break;
    }
  }
  return mix;
}

// Prices every claim of the mix once through ZKDRV100, which binds the
// calculators of every window: the first failure's reason, or nullptr.
// With `all_paid`, a claim not paid is a failure too.
inline const char* PriceOnce(const std::vector<BillRecord>& mix, bool all_paid) {
  BillRecord bill;
  PpsRecord pps;
  for (const BillRecord& claim : mix) {
    bill = claim;
    if (ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps)) != ZK_STATUS_OK)
      return ZKDRV100_last_error();
    if (all_paid && !IsPaid(pps.rtc)) return "a claim of the priced mix was not paid";
  }
  return nullptr;
}

}  // namespace zk::bench

#endif  // ZK_BENCHMARKS_DRIVER_MIX_H_
