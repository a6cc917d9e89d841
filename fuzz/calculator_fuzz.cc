// Each calculator entry with arbitrary bytes in all four records.
//
// Input: one byte choosing the entry (modulo the number of entries), then
// the claim (123), the result (108), the MSA rate data (24) and the CBSA
// wage data (19). Bytes the input does not reach keep a claim every
// calculator pays.
//
// After the call: the rules of pricing_invariants.h, the entry's own id, the
// rate data untouched and used as passed, and the same outcome from a second
// call over a result record full of other bytes (nothing survives a call).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "fuzz/fuzz_input.h"
#include "fuzz/pricing_invariants.h"
#include "pricing/digits.h"
#include "pricing/records.h"
#include "pricing/return_codes.h"
#include "test_support/claims.h"
#include "zkpps.h"

namespace {

using Entry = int (*)(char*, char*, char*, char*);
struct Calc {
  Entry entry;
  const char* id;
};
constexpr Calc kCalcs[] = {
#define ZK_RATE_YEAR(entry, id, after, before) {entry, id},
#include "pricing/rate_years.def"
};


char* Raw(void* p) { return static_cast<char*>(p); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zk;
  fuzz::FuzzInput in(data, size);
  const Calc& calc = kCalcs[in.Byte(5) % std::size(kCalcs)];

  BillRecord bill;
  PpsRecord pps;
  MsaRateData msa;
  CbsaWageData cbsa;
  // A 65-year-old, 170 cm, 70 kg, at an independent facility, detail asked.
  bill = testing::PaidClaim("20100615").DetailFlag('T');
  std::memset(&pps, '#', sizeof pps);
  std::memcpy(&msa, testing::kMsaRateImage, sizeof msa);
  std::memcpy(&cbsa, testing::kCbsaWageImage2010, sizeof cbsa);
  in.TakeRecord(bill);
  in.TakeRecord(pps);
  in.TakeRecord(msa);
  in.TakeRecord(cbsa);

  const BillRecord before = bill;
  const MsaRateData msa_before = msa;
  const CbsaWageData cbsa_before = cbsa;
  int status = calc.entry(Raw(&bill), Raw(&pps), Raw(&msa), Raw(&cbsa));

  auto require = [&](bool ok, const char* rule) {
    if (!ok) fuzz::Broken(rule, before, bill, pps);
  };
  require(status == 0, "a calculator entry returns 0");
  fuzz::CheckOutcome(before, bill, pps);
  require(std::memcmp(pps.calc_version, calc.id, 5) == 0, "the result names the entry's id");
  require(std::memcmp(&msa, &msa_before, sizeof msa) == 0 &&
              std::memcmp(&cbsa, &cbsa_before, sizeof cbsa) == 0,
          "a calculator only reads the rate data");
  if (IsPaid(pps.rtc) && before.detail_flag[0] == 'T') {
    const bool hospital = Equals(before.provider_type, "40") || Equals(before.provider_type, "05");
    require(std::memcmp(pps.detail_msa_rate, hospital ? msa.hosp_rate : msa.indep_rate, 6) == 0,
            "the detail MSA rate is the provider type's rate as passed");
    require(std::memcmp(pps.detail_wage_index, cbsa.wage_index, 6) == 0,
            "the detail wage index is the index as passed");
  }

  // The same claim again, over a result record of other bytes.
  BillRecord again = before;
  PpsRecord pps_again;
  for (std::size_t i = 0; i < sizeof pps_again; ++i)
    Raw(&pps_again)[i] = static_cast<char>(~Raw(&pps)[i]);
  calc.entry(Raw(&again), Raw(&pps_again), Raw(&msa), Raw(&cbsa));
  require(std::memcmp(&again, &bill, sizeof bill) == 0 &&
              std::memcmp(&pps_again, &pps, sizeof pps) == 0,
          "the same claim gives the same outcome whatever the result record held");
  return 0;
}
