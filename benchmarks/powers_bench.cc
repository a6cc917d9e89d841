// The body-size powers as a claim pays them: the area's fast path and the
// BSA factor's table read. The exact decisions run only for areas within
// the fast path's error bound of a half (some 60 of the 1.5e9 heights and
// weights); the factor's exact power runs only when the table is made.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "calculators/bsa_factor_table.h"
#include "calculators/bsa_power.h"
#include "calculators/powers.h"
#include "calculators/powers_exact.h"

namespace {

constexpr int kInputs = 4096;

std::vector<std::pair<std::int32_t, std::int32_t>> BodySizes() {
  std::mt19937 rng(2010);
  std::uniform_int_distribution<std::int32_t> height(1, zk::kMaxHeightCentiCm);
  std::uniform_int_distribution<std::int32_t> weight(1, zk::kMaxWeightCentiKg);
  std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
  for (int i = 0; i < kInputs; ++i) sizes.emplace_back(height(rng), weight(rng));
  return sizes;
}

void BM_BodySurfaceArea(benchmark::State& state) {
  const auto sizes = BodySizes();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [h, w] = sizes[i++ % sizes.size()];
    benchmark::DoNotOptimize(zk::BodySurfaceAreaE4(h, w));
  }
}
BENCHMARK(BM_BodySurfaceArea);

// The factor as the calculators take it (calculator_core.cc): the table
// read, from the exponents of the random areas above.
void BM_BsaFactor(benchmark::State& state) {
  constexpr std::int64_t kPivotE4 = 18400;  // 1.84 m2
  std::vector<std::int32_t> exponents;
  for (const auto& [h, w] : BodySizes())
    exponents.push_back(static_cast<std::int32_t>(zk::BodySurfaceAreaE4(h, w) - kPivotE4));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zk::TabledBsaFactorE4(exponents[i++ % exponents.size()]));
}
BENCHMARK(BM_BsaFactor);

// The factor's power, which only the table's generator evaluates now.
void BM_BsaFactorPower(benchmark::State& state) {
  std::mt19937 rng(2010);
  std::uniform_int_distribution<std::int32_t> exponent(zk::kMinBsaExponentMilli,
                                                       zk::kMaxBsaExponentMilli);
  std::vector<std::int32_t> exponents;
  for (int i = 0; i < kInputs; ++i) exponents.push_back(exponent(rng));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zk::BsaFactorE4(exponents[i++ % exponents.size()]));
}
BENCHMARK(BM_BsaFactorPower);

// One of the areas nearest a half: 220.30 cm, 115.87 kg, 2.7055 m2 at a
// relative 7e-15 above 2.70545.
void BM_BodySurfaceAreaNearHalf(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zk::BodySurfaceAreaE4(22030, 11587));
}
BENCHMARK(BM_BodySurfaceAreaNearHalf);

void BM_BodySurfaceAreaRoundsUp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zk::BodySurfaceAreaRoundsUp(22030, 11587, 27054));
}
BENCHMARK(BM_BodySurfaceAreaRoundsUp);

// The exact factor decision by the exponent's numerator in lowest terms:
// 1.84 (46/25), -0.303, 17.738 and 49.999, the largest of the range.
void BM_BsaFactorRoundsUp(benchmark::State& state) {
  const auto k = static_cast<std::int32_t>(state.range(0));
  const std::int64_t floor_e4 = zk::BsaFactorE4(k) - 1;
  for (auto _ : state) benchmark::DoNotOptimize(zk::BsaFactorRoundsUp(k, floor_e4));
}
BENCHMARK(BM_BsaFactorRoundsUp)->Arg(1840)->Arg(-303)->Arg(17738)->Arg(49999)->Unit(benchmark::kMicrosecond);

}  // namespace
