// Lists every height and weight of the allowed ranges whose body surface
// area, in units of 0.0001 m2, lies within a given distance of a half:
// the candidates for the near-boundary test cases, which
// tools/gen_power_cases.py then evaluates exactly.
//
//   scan_area_halves [max_distance_e4 [threads]]    (defaults 1e-7 and 8)
//
// Prints "height_centi_cm weight_centi_kg" lines in order of height, then
// weight. Evaluates in double precision (error well below 1e-9 here), so
// give a distance some way above the one the cases should keep.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "calculators/powers.h"
#include "base/command_line.h"

namespace {

inline constexpr double kAreaLogOffset = -1.021504289892361;  // ln(71.84) - 1.15 ln(100)
inline constexpr int kMaxThreads = 64;

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Lists the heights and weights whose body surface area lies near a half of 0.0001 m2",
               "scan_area_halves"};
  double max_distance = 1e-7;
  int threads = 8;
  app.add_option("max_distance_e4", max_distance, "Distance from a half, in units of 0.0001 m2 (default 1e-7)")
      ->check(CLI::Range(0.0, 0.5));
  app.add_option("threads", threads, "Threads (default 8)")->check(CLI::Range(1, kMaxThreads));
  if (const auto status = zk::cli::Parse(app, argc, argv)) return *status;
  if (!(max_distance > 0 && max_distance < 0.5)) {
    zk::cli::Complain("scan_area_halves", "distance must be in (0, 0.5)");
    return zk::cli::kExitUsage;
  }
  std::vector<double> weight_log(zk::kMaxWeightCentiKg + 1);
  for (int w = 1; w <= zk::kMaxWeightCentiKg; ++w) {
    weight_log[w] = 0.425 * std::log(static_cast<double>(w)) + kAreaLogOffset;
  }
  std::vector<std::vector<std::pair<int, int>>> found(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int h = 1 + t; h <= zk::kMaxHeightCentiCm; h += threads) {
        const double height_log = 0.725 * std::log(static_cast<double>(h));
        for (int w = 1; w <= zk::kMaxWeightCentiKg; ++w) {
          const double s = std::exp(height_log + weight_log[w]);
          if (std::fabs(s - std::floor(s) - 0.5) < max_distance) found[t].emplace_back(h, w);
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::vector<std::pair<int, int>> all;
  for (const auto& part : found) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  for (const auto& [h, w] : all) std::printf("%d %d\n", h, w);
  return 0;
}
