// driver_instructions: instructions per ZKDRV100 call on the realistic mix
// (tools/claim_mix.h, the mix of batch_bench), counted by callgrind, whose
// counts do not depend on what else the machine runs. Run through
// scripts/count-instructions.sh, which prints the count per claim.
//
// The calculators are loaded and the mix priced once before counting
// starts; only the calls of the counted pass are collected (the claim
// copies between calls are not).
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pricing/records.h"
#include "tools/claim_mix.h"
#include "zkpps.h"

namespace {

// Kept out of line so that callgrind can collect this function alone.
__attribute__((noinline)) void PriceOne(zk::BillRecord& bill, zk::PpsRecord& pps) {
  ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
}

}  // namespace

int main(int argc, char** argv) {
  const long claims = argc > 1 ? std::atol(argv[1]) : 100'000;
  if (claims <= 0) {
    std::fprintf(stderr, "usage: %s [CLAIMS]\n", argv[0]);
    return 2;
  }
  zk::tools::ClaimMix mix(2024);
  std::vector<zk::BillRecord> claims_in(static_cast<std::size_t>(claims));
  for (zk::BillRecord& bill : claims_in) mix.Next(bill);

  zk::BillRecord bill;
  zk::PpsRecord pps;
  unsigned paid = 0;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) CALLGRIND_ZERO_STATS;
    for (const zk::BillRecord& claim : claims_in) {
      std::memcpy(&bill, &claim, sizeof bill);
      PriceOne(bill, pps);
      paid += pps.rtc[0] == '0' ? 1 : 0;
    }
    if (pass == 1) CALLGRIND_DUMP_STATS_AT("counted pass");
  }
  std::printf("%ld claims per pass, %u paid over both passes\n", claims, paid);
  return 0;
}
