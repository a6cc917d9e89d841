// Placeholder evaluation; the exact-rounding implementation replaces it.
#include "calculators/powers.h"

#include <cmath>

namespace zk {

std::int64_t BodySurfaceAreaE4(std::int32_t h, std::int32_t w) {
  double v = 0.007184 * std::pow(h / 100.0, 0.725) * std::pow(w / 100.0, 0.425);
  return static_cast<std::int64_t>(std::floor(v * 1e4 + 0.5));
}

std::int64_t BsaFactorE4(std::int32_t e) {
  double v = std::pow(1.037, e / 1000.0);
  return static_cast<std::int64_t>(std::floor(v * 1e4 + 0.5));
}

}  // namespace zk
