// One ZKDRV100 call end to end, warm: screening, both lookups, dispatch and
// the calculator, through the shared driver library and the calculator
// libraries it loads. The mix holds claims of every rate-version window,
// rural and urban areas, special wage indexes, both facility kinds,
// training and home dialysis, with and without detail.
//
// Heap allocations of the whole process are counted
// (test_support/alloc_counter.cc replaces malloc and its relatives with
// counting forwards). The first claim of each window loads its calculator
// and allocates inside the dynamic loader: reported once as allocs_first_claims. After that, every
// allocation during the timed loop is reported per claim (allocs_per_claim,
// which must be 0); BM_AllocationCounterSeesMalloc shows the count works.
//
// The same mix through ZKDRV100 from several threads (which wait for each
// other), and through pricer handles, a handle per thread (which do not).
// The handles and the driver's own share also with the sample set loaded
// at run time from data/ ("LoadedSet"): the same tables, reached through a
// set made when it is loaded instead of one compiled in, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "benchmarks/driver_mix.h"
#include "test_support/alloc_counter.h"
#include "pricing/driver.h"
#include "pricing/loaded_wage_set.h"
#include "pricing/records.h"
#include "pricing/return_codes.h"
#include "zkpps.h"

namespace {

using zk::bench::kThruDates;
using zk::bench::MixWithRejects;
using zk::bench::PricedMix;

// Heap allocations of the first claims of the six windows, which load the
// calculators: counted once per process, before any timing.
std::uint64_t FirstClaimAllocations() {
  static const std::uint64_t allocations = [] {
    // The claims are made before the count starts: only the driver's
    // allocations are counted.
    const zk::BillRecord first = PricedMix()[0];
    zk::BillRecord bill;
    zk::PpsRecord pps;
    const std::uint64_t before = zk::testing::AllocationCount();
    for (const char* thru : kThruDates) {
      bill = first;
      std::memcpy(bill.thru_date, thru, 8);
      ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
    }
    return zk::testing::AllocationCount() - before;
  }();
  return allocations;
}

void RunMix(benchmark::State& state, const std::vector<zk::BillRecord>& mix, bool all_paid) {
  const std::uint64_t first_claims = FirstClaimAllocations();
  if (const char* why = zk::bench::PriceOnce(mix, all_paid)) {
    state.SkipWithError(why);
    return;
  }
  zk::BillRecord bill;
  zk::PpsRecord pps;

  // Counted from the first timed claim to the last, as in
  // BM_HandlePricedClaim below, so that with several threads the others'
  // set-up is not counted.
  std::size_t i = 0;
  std::uint64_t before = 0, after = 0;
  benchmark::IterationCount n = 0;
  for (auto _ : state) {
    if (n == 0) before = zk::testing::AllocationCount();
    std::memcpy(&bill, &mix[i], sizeof bill);  // a priced claim is changed by the call
    ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
    benchmark::DoNotOptimize(pps);
    i = i + 1 == mix.size() ? 0 : i + 1;
    if (++n == state.max_iterations) after = zk::testing::AllocationCount();
  }
  const std::uint64_t allocations = after - before;
  state.counters["allocs_per_claim"] = benchmark::Counter(
      static_cast<double>(allocations) / static_cast<double>(state.iterations()), benchmark::Counter::kAvgThreads);
  state.counters["allocs_first_claims"] =
      benchmark::Counter(static_cast<double>(first_claims), benchmark::Counter::kAvgThreads);
  state.counters["claims_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DriverPricedClaim(benchmark::State& state) {
  static const std::vector<zk::BillRecord> mix = PricedMix();
  RunMix(state, mix, true);
}
BENCHMARK(BM_DriverPricedClaim);

void BM_DriverClaimWithRejects(benchmark::State& state) {
  static const std::vector<zk::BillRecord> mix = MixWithRejects();
  RunMix(state, mix, false);
}
BENCHMARK(BM_DriverClaimWithRejects);

// ZKDRV100 from several threads at once: the driver serves one caller at a
// time, so the claims per second of all threads together stay at about
// one thread's (or below, with the lock passed between cores).
BENCHMARK(BM_DriverPricedClaim)->Name("BM_DriverPricedClaimContended")->Threads(2)->Threads(4)->UseRealTime();

// The same mix through pricer handles, a handle per thread: no lock, and
// nothing shared between threads but the calculator code. With one thread,
// the difference to BM_DriverPricedClaim is what the driver's lock costs a
// caller that never meets another.
void RunHandleMix(benchmark::State& state, bool loaded_set) {
  static const std::vector<zk::BillRecord> mix = PricedMix();
  zk_pricer* p = loaded_set ? zk_pricer_new_with_data_set(ZK_DATA_DIR, nullptr) : zk_pricer_new();
  if (p == nullptr) {
    state.SkipWithError("no pricer");
    return;
  }
  zk::BillRecord bill;
  zk::PpsRecord pps;
  const std::uint64_t first_before = zk::testing::AllocationCount();
  for (const zk::BillRecord& claim : mix) {
    bill = claim;
    if (zk_pricer_price(p, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps)) != ZK_STATUS_OK ||
        !zk::IsPaid(pps.rtc)) {
      state.SkipWithError("a claim of the priced mix was not paid");
      zk_pricer_free(p);
      return;
    }
  }
  const std::uint64_t first_claims = zk::testing::AllocationCount() - first_before;

  // The allocations are counted from this thread's first timed claim to its
  // last: all threads are past their set-up by the first (they start
  // together) and none has started reporting by the last (they stop
  // together), so whatever the count sees in between is pricing.
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7 % mix.size();
  std::uint64_t before = 0, after = 0;
  benchmark::IterationCount n = 0;
  for (auto _ : state) {
    if (n == 0) before = zk::testing::AllocationCount();
    std::memcpy(&bill, &mix[i], sizeof bill);
    zk_pricer_price(p, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
    benchmark::DoNotOptimize(pps);
    i = i + 1 == mix.size() ? 0 : i + 1;
    if (++n == state.max_iterations) after = zk::testing::AllocationCount();
  }
  // Every allocation of the process while this thread ran, per claim of
  // all threads (0 when none).
  const std::uint64_t allocations = after - before;
  zk_pricer_free(p);
  state.counters["allocs_per_claim"] = benchmark::Counter(
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * state.threads()),
      benchmark::Counter::kAvgThreads);
  state.counters["allocs_first_claims"] =
      benchmark::Counter(static_cast<double>(first_claims), benchmark::Counter::kAvgThreads);
  state.counters["claims_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HandlePricedClaim(benchmark::State& state) { RunHandleMix(state, false); }
BENCHMARK(BM_HandlePricedClaim)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
void BM_HandlePricedClaimLoadedSet(benchmark::State& state) { RunHandleMix(state, true); }
BENCHMARK(BM_HandlePricedClaimLoadedSet)->Threads(1)->Threads(4)->UseRealTime();

// The same, many claims a call: zk_pricer_price_many over the whole mix.
void BM_HandlePriceMany(benchmark::State& state) {
  static const std::vector<zk::BillRecord> mix = PricedMix();
  zk_pricer* p = zk_pricer_new();
  std::vector<zk::BillRecord> bills = mix;
  std::vector<zk::PpsRecord> results(mix.size());
  zk_pricer_price_many(p, reinterpret_cast<char*>(bills.data()), reinterpret_cast<char*>(results.data()),
                       bills.size());
  const std::uint64_t before = zk::testing::AllocationCount();
  for (auto _ : state) {
    std::memcpy(bills.data(), mix.data(), mix.size() * sizeof mix[0]);
    zk_pricer_price_many(p, reinterpret_cast<char*>(bills.data()), reinterpret_cast<char*>(results.data()),
                         bills.size());
    benchmark::DoNotOptimize(results.data());
  }
  const std::uint64_t allocations = zk::testing::AllocationCount() - before;
  zk_pricer_free(p);
  const double claims = static_cast<double>(state.iterations() * mix.size());
  state.counters["allocs_per_claim"] = benchmark::Counter(static_cast<double>(allocations) / claims);
  state.counters["claims_per_s"] = benchmark::Counter(claims, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandlePriceMany);

// The driver's own share: the same mix through a Driver whose calculators
// do nothing, so the time is screening, lookups and dispatch alone. The
// same through ZKDRV100 as callers reach it, lock and shared library
// included, is driver_own_share_bench.
int NoCalculator(char*, char*, char*, char*) { return 0; }
zk::Status BindNoCalculator(int, zk::CalcEntry& entry) {
  entry = &NoCalculator;
  return zk::Status::Ok();
}

// The sample set as a set chosen at run time.
const zk::WageSet* LoadedSample() {
  static std::unique_ptr<const zk::LoadedWageSet> loaded;
  if (loaded == nullptr) ZK_CHECK(zk::LoadedWageSet::Load(ZK_DATA_DIR, loaded).ok());
  return &loaded->set();
}

void RunOwnShare(benchmark::State& state, zk::Driver& driver) {
  static const std::vector<zk::BillRecord> mix = PricedMix();
  zk::BillRecord bill;
  zk::PpsRecord pps;
  std::size_t i = 0;
  for (auto _ : state) {
    std::memcpy(&bill, &mix[i], sizeof bill);
    driver.Price(bill, pps);
    benchmark::DoNotOptimize(pps);
    i = i + 1 == mix.size() ? 0 : i + 1;
  }
  state.counters["claims_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DriverOwnShare(benchmark::State& state) {
  static zk::Driver driver{&BindNoCalculator};
  RunOwnShare(state, driver);
}
BENCHMARK(BM_DriverOwnShare);
void BM_DriverOwnShareLoadedSet(benchmark::State& state) {
  static zk::Driver driver{&BindNoCalculator, LoadedSample()};
  RunOwnShare(state, driver);
}
BENCHMARK(BM_DriverOwnShareLoadedSet);

// Reading, checking and indexing a set at run time: the sample set of
// data/, whole, and its direct indexes alone.
void BM_LoadDataSet(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<const zk::LoadedWageSet> loaded;
    if (!zk::LoadedWageSet::Load(ZK_DATA_DIR, loaded).ok()) state.SkipWithError("the sample set was refused");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadDataSet)->Unit(benchmark::kMillisecond);

void BM_BuildAreaIndexes(benchmark::State& state) {
  namespace ai = zk::area_index_internal;
  const zk::WageSet& set = *LoadedSample();
  const ai::MsaTables msa = {set.msa.code_table, set.msa.row_table, zk::kMsaRowLen, zk::kMsaDateTable};
  const ai::CbsaTables cbsa = {set.cbsa.code_table, set.cbsa.row_table, zk::kCbsaRowLen, zk::kCbsaDateTable};
  auto x = std::make_unique<ai::AreaIndexes>();
  for (auto _ : state) {
    *x = ai::AreaIndexes{};
    ai::FillAreaIndexes(msa, cbsa, *x);
    benchmark::DoNotOptimize(x.get());
  }
}
BENCHMARK(BM_BuildAreaIndexes)->Unit(benchmark::kMillisecond);

// The count must see allocations at all, or a zero above proves nothing.
void BM_AllocationCounterSeesMalloc(benchmark::State& state) {
  const std::uint64_t before = zk::testing::AllocationCount();
  for (auto _ : state) {
    void* p = std::malloc(64);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.counters["allocs_per_iteration"] = benchmark::Counter(
      static_cast<double>(zk::testing::AllocationCount() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AllocationCounterSeesMalloc)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
