// One calculator call over a mix of valid claims of all six rate versions.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "test_support/alloc_counter.h"
#include "pricing/records.h"
#include "zkpps.h"

namespace {

using Entry = int (*)(char*, char*, char*, char*);

// One prepared call: the calculator to run and the three records it is given. The fourth, the
// result, is shared by the whole run.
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
  // The indexes step at different rates, so each version comes up 8 times with varied claims. For
  // i = 5: ZKCAL100 with "20100615", condition "73", revenue code "0841" (5 / 4 = 1), birth date
  // "19500701" and provider type "40".
  for (std::size_t i = 0; i < mix.size(); ++i) {
    Case& c = mix[i];
    c.entry = versions[i % 6].entry;
    zk::InitFreshBill(c.bill);
    std::memcpy(c.bill.cond_code, cond[i % 4], 2);
    std::memcpy(c.bill.rev_code, rev[(i / 4) % 4], 4);
    char buf[16];
    // Zero-padded to nine digits, heights running from 14000 to 18559; the terminator goes to buf
    // only, as just nine bytes are copied.
    std::snprintf(buf, sizeof buf, "%09d", 14000 + static_cast<int>(i) * 97);
    std::memcpy(c.bill.height, buf, 9);
    std::snprintf(buf, sizeof buf, "%09d", 4000 + static_cast<int>(i) * 211);
    std::memcpy(c.bill.weight, buf, 9);
    std::memcpy(c.bill.thru_date, versions[i % 6].thru, 8);
    std::memcpy(c.bill.birth_date, i % 7 == 0 ? "20000301" : "19500701", 8);
    std::memcpy(c.bill.msa_code, "  01", 4);
    std::memcpy(c.bill.cbsa_code, "   01", 5);
    std::memcpy(c.bill.provider_type, i % 2 ? "40" : "41", 2);
    c.bill.detail_flag[0] = i % 3 ? 'T' : ' ';
    // Copies the record's full size, so the literal must not be shorter than the record.
    std::memcpy(&c.msa, "    20050401012757012318", sizeof c.msa);
    std::memcpy(&c.cbsa, i % 2 ? "     20100101008885" : "     20100101012519", sizeof c.cbsa);
  }
  return mix;
}

void BM_CalculatorCall(benchmark::State& state) {
  // Built before the first reading of the allocation count, so the setup is not charged to the
  // calls.
  std::array<Case, 48> mix = MakeMix();
  zk::BillRecord bill;
  zk::PpsRecord pps;
  std::size_t i = 0;
  std::uint64_t allocations_before = zk::testing::AllocationCount();
  for (auto _ : state) {
    Case& c = mix[i];
    std::memcpy(&bill, &c.bill, sizeof bill);  // a priced claim is changed by the call
    c.entry(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps),
            reinterpret_cast<char*>(&c.msa), reinterpret_cast<char*>(&c.cbsa));
    // Keeps the compiler from dropping work whose result is otherwise hardly read.
    benchmark::DoNotOptimize(pps);
    // Only the first character is tested, so "00" to "09" pass and a code such as "10" stops the
    // benchmark with an error.
    if (pps.rtc[0] != '0') state.SkipWithError("a claim of the mix was not paid");
    i = i + 1 == mix.size() ? 0 : i + 1;
  }
  std::uint64_t allocations = zk::testing::AllocationCount() - allocations_before;
  // An average over the iterations: 12 allocations in 48 calls would show as 0.25.
  state.counters["allocs_per_claim"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  // kIsRate divides the iteration count by the measured time.
  state.counters["claims_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalculatorCall);

}  // namespace

// Defines main(), so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
