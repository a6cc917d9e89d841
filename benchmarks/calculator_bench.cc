// One calculator call over a mix of valid claims of all six rate versions.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "test_support/alloc_counter.h"
#include "test_support/claims.h"
#include "pricing/records.h"
#include "zkpps.h"

namespace {

using Entry = int (*)(char*, char*, char*, char*);

// Times single calculator calls over 48 prebuilt claims and reports claims per second and heap
// allocations per claim. MakeMix pairs each bill with a calculator entry point and its own rate
// images, so no driver or table lookup runs in the timed loop. BM_CalculatorCall cycles through
// the cases, pricing a fresh copy of the bill each time and checking the first byte of the return
// code.
struct Case {
  Entry entry;
  zk::BillRecord bill;
  zk::MsaRateData msa;
  zk::CbsaWageData cbsa;
};

// Claims of every version, both facility kinds, adults and children,
// training and home dialysis.
std::array<Case, 48> MakeMix() {
  const struct {
    Entry entry;
    const char* thru;
  } versions[] = {{ZKCAL062, "20060615"}, {ZKCAL070, "20070215"}, {ZKCAL071, "20070615"},
                  {ZKCAL080, "20080615"}, {ZKCAL091, "20090615"}, {ZKCAL100, "20100615"}};
  const char* cond[] = {"  ", "73", "74", "  "};
  const char* rev[] = {"0821", "0841", "0851", "0880"};
  std::array<Case, 48> mix{};
  // The divisors differ so that the traits vary against each other: i = 5 takes ZKCAL100,
  // condition code 73, revenue code 0841 and provider type 40.
  for (std::size_t i = 0; i < mix.size(); ++i) {
    Case& c = mix[i];
    c.entry = versions[i % 6].entry;
    char height[16], weight[16];
    // Over the 48 cases heights run from 14000 to 18559 and weights from 4000 to 13917,
    // zero-padded to nine digits.
    std::snprintf(height, sizeof height, "%09d", 14000 + static_cast<int>(i) * 97);
    std::snprintf(weight, sizeof weight, "%09d", 4000 + static_cast<int>(i) * 211);
    c.bill = zk::testing::PaidClaim(versions[i % 6].thru)
                 .CondCode(cond[i % 4])
                 .RevCode(rev[(i / 4) % 4])
                 .Height(height)
                 .Weight(weight)
                 .BirthDate(i % 7 == 0 ? "20000301" : "19500701")
                 .ProviderType(i % 2 ? "40" : "41")
                 .DetailFlag(i % 3 ? 'T' : ' ');
    std::memcpy(&c.msa, zk::testing::kMsaRateImage, sizeof c.msa);
    std::memcpy(&c.cbsa, i % 2 ? "     20100101008885" : "     20100101012519", sizeof c.cbsa);
  }
  return mix;
}

void BM_CalculatorCall(benchmark::State& state) {
  std::array<Case, 48> mix = MakeMix();
  zk::BillRecord bill;
  zk::PpsRecord pps;
  std::size_t i = 0;
  // Read after MakeMix, so building the claims is not counted.
  std::uint64_t allocations_before = zk::testing::AllocationCount();
  for (auto _ : state) {
    Case& c = mix[i];
    std::memcpy(&bill, &c.bill, sizeof bill);  // a priced claim is changed by the call
    c.entry(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps),
            reinterpret_cast<char*>(&c.msa), reinterpret_cast<char*>(&c.cbsa));
    benchmark::DoNotOptimize(pps);
    if (pps.rtc[0] != '0') state.SkipWithError("a claim of the mix was not paid");
    // Wraps from 47 to 0 without a division in the timed loop.
    i = i + 1 == mix.size() ? 0 : i + 1;
  }
  std::uint64_t allocations = zk::testing::AllocationCount() - allocations_before;
  state.counters["allocs_per_claim"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.counters["claims_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalculatorCall);

}  // namespace

BENCHMARK_MAIN();
