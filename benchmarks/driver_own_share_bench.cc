// The driver's own share of a claim as callers pay it: the mix of
// driver_mix.h through the entry ZKDRV100 of a build of libZKDRV100.so
// linked as callers link it, whose private directory holds calculators
// that do nothing (benchmarks/CMakeLists.txt). The time is screening,
// lookups, dispatch, the lock ZKDRV100 takes (pricing/serial_driver.h) with
// no other caller, and the reason's thread-local storage in a shared
// library. The difference to BM_DriverOwnShare of driver_bench (the same
// driver core linked in, without the lock) is what the lock and the
// library cost a caller.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "benchmarks/driver_mix.h"
#include "pricing/records.h"
#include "zkpps.h"

namespace {

void BM_DriverOwnShareLocked(benchmark::State& state) {
  static const std::vector<zk::BillRecord> mix = zk::bench::PricedMix();
  // Binds the calculators that do nothing before the timing.
  if (const char* why = zk::bench::PriceOnce(mix, false)) {
    state.SkipWithError(why);
    return;
  }
  zk::BillRecord bill;
  zk::PpsRecord pps;
  std::size_t i = 0;
  for (auto _ : state) {
    std::memcpy(&bill, &mix[i], sizeof bill);
    ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
    benchmark::DoNotOptimize(pps);
    i = i + 1 == mix.size() ? 0 : i + 1;
  }
}
BENCHMARK(BM_DriverOwnShareLocked);

}  // namespace

BENCHMARK_MAIN();
