#include "calculators/powers.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "calculators/bsa_power.h"
#include "calculators/powers_exact.h"
#include "test_support/alloc_counter.h"

namespace zk {
namespace {

struct AreaCase {
  std::int32_t height_centi_cm;
  std::int32_t weight_centi_kg;
  std::int64_t area_e4;
  double from_half;  // exact value minus (floor + 1/2), in units of 0.0001
};

struct FactorCase {
  std::int32_t exponent_milli;
  std::int64_t factor_e4;
  double from_half;
};

// The reference values, from decimal arithmetic at 60 digits.
#include "calculators/testdata/power_cases.inc"

// Every factor of the exponent range, decoded from the reference steps.
std::vector<std::int64_t> ReferenceFactors() {
  std::string steps;
  for (const char* line : kFactorSteps) steps += line;
  std::vector<std::int64_t> factors{kFactorFirstE4};
  for (char step : steps) factors.push_back(factors.back() + (step - '0'));
  return factors;
}

// An exact check of a rounded area with GMP, written from the formula as it
// stands: with s the area in units of 0.0001 m2, s^40 = 71.84^40 (h/100)^29
// (w/100)^17 = 7184^40 h^29 w^17 / 10^172, and e4 is the half-up rounding of
// s iff (2 e4 - 1)/2 <= s < (2 e4 + 1)/2.
class ExactArea {
 public:
  ExactArea() {
    mpz_inits(scale_, ten_172_, value_, bound_, nullptr);
    mpz_ui_pow_ui(scale_, 7184, 40);
    mpz_mul_2exp(scale_, scale_, 40);  // the 2^40 of the halves' denominators
    mpz_ui_pow_ui(ten_172_, 10, 172);
  }
  ~ExactArea() { mpz_clears(scale_, ten_172_, value_, bound_, nullptr); }
  ExactArea(const ExactArea&) = delete;
  ExactArea& operator=(const ExactArea&) = delete;

  bool IsRounding(std::int32_t h, std::int32_t w, std::int64_t e4) {
    if (e4 < 0) return false;
    mpz_t power;
    mpz_init(power);
    mpz_ui_pow_ui(value_, static_cast<unsigned long>(h), 29);
    mpz_ui_pow_ui(power, static_cast<unsigned long>(w), 17);
    mpz_mul(value_, value_, power);
    mpz_mul(value_, value_, scale_);  // (2s)^40 x 10^172
    mpz_clear(power);
    const bool at_least_low = e4 == 0 || Compare(2 * e4 - 1) >= 0;
    return at_least_low && Compare(2 * e4 + 1) < 0;
  }

 private:
  // Sign of (2s)^40 - odd^40.
  int Compare(std::int64_t odd) {
    mpz_ui_pow_ui(bound_, static_cast<unsigned long>(odd), 40);
    mpz_mul(bound_, bound_, ten_172_);
    return mpz_cmp(value_, bound_);
  }

  mpz_t scale_, ten_172_, value_, bound_;
};

std::string AreaName(std::int32_t h, std::int32_t w) {
  return "height " + std::to_string(h) + " weight " + std::to_string(w);
}

TEST(PowersTest, KnownValues) {
  struct AreaRow {
    std::int32_t height_centi_cm, weight_centi_kg;
    std::int64_t area_e4;
  };
  const AreaRow areas[] = {
      {17000, 7000, 18097},  // first worked example: 1.8097
      {16000, 4500, 14354},  // second worked example: 1.4354
      {1, 1, 0},             // 0.000036 m2
      {30000, 50000, 63000},
  };
  for (const auto& r : areas) {
    EXPECT_EQ(BodySurfaceAreaE4(r.height_centi_cm, r.weight_centi_kg), r.area_e4)
        << AreaName(r.height_centi_cm, r.weight_centi_kg);
  }
  struct FactorRow {
    std::int32_t exponent_milli;
    std::int64_t factor_e4;
  };
  const FactorRow factors[] = {
      {-303, 9891},   // area 1.8097
      {-4046, 8633},  // area 1.4354
      {0, 10000},     // area 1.8400, exactly 1
      {1000, 10370},  // exactly 1.037
      {-1000, 9643},  // 1/1.037 = 0.96432...
      {kMinBsaExponentMilli, 5125},
      {kMaxBsaExponentMilli, 61509},
  };
  for (const auto& r : factors) {
    EXPECT_EQ(BsaFactorE4(r.exponent_milli), r.factor_e4) << "exponent " << r.exponent_milli;
  }
}

TEST(PowersTest, FactorMatchesReferenceForEveryExponent) {
  const std::vector<std::int64_t> reference = ReferenceFactors();
  ASSERT_EQ(reference.size(),
            static_cast<std::size_t>(kMaxBsaExponentMilli - kMinBsaExponentMilli + 1));
  int failures = 0;
  for (std::int32_t k = kMinBsaExponentMilli; k <= kMaxBsaExponentMilli && failures < 20; ++k) {
    const std::int64_t expected = reference[static_cast<std::size_t>(k - kMinBsaExponentMilli)];
    const std::int64_t got = BsaFactorE4(k);
    if (got != expected) {
      ++failures;
      ADD_FAILURE() << "exponent " << k << ": got " << got << ", want " << expected;
    }
  }
}

TEST(PowersTest, FactorMatchesReferenceNearHalves) {
  for (const auto& c : kFactorNearHalf) {
    EXPECT_EQ(BsaFactorE4(c.exponent_milli), c.factor_e4)
        << "exponent " << c.exponent_milli << ", " << c.from_half << " from the half";
  }
}

// The exact decision is not reached through BsaFactorE4 by any exponent of
// the range (none is near enough a half), so it is checked on its own: the
// value lies between the halves below and above the reference rounding.
TEST(PowersTest, ExactFactorDecisionAgreesWithReference) {
  struct Row {
    std::int32_t exponent_milli;
    std::int64_t factor_e4;
  };
  std::vector<Row> rows = {{0, 10000}, {1000, 10370}, {-1000, 9643}, {-303, 9891}};
  for (const auto& c : kFactorNearHalf) rows.push_back({c.exponent_milli, c.factor_e4});
  const std::vector<std::int64_t> reference = ReferenceFactors();
  // The largest numerators of the range (49999/1000 and -18399/1000) and the
  // smallest.
  for (std::int32_t k : {kMaxBsaExponentMilli - 1, kMinBsaExponentMilli + 1, 1, -1}) {
    rows.push_back({k, reference[static_cast<std::size_t>(k - kMinBsaExponentMilli)]});
  }
  for (const auto& r : rows) {
    EXPECT_TRUE(BsaFactorRoundsUp(r.exponent_milli, r.factor_e4 - 1)) << "exponent " << r.exponent_milli;
    EXPECT_FALSE(BsaFactorRoundsUp(r.exponent_milli, r.factor_e4)) << "exponent " << r.exponent_milli;
  }
}

TEST(PowersTest, AreaMatchesReference) {
  const struct {
    const char* name;
    const AreaCase* begin;
    const AreaCase* end;
  } tables[] = {
      {"near a half", std::begin(kAreaNearHalf), std::end(kAreaNearHalf)},
      {"spread", std::begin(kAreaSpread), std::end(kAreaSpread)},
  };
  for (const auto& t : tables) {
    for (const AreaCase* c = t.begin; c != t.end; ++c) {
      EXPECT_EQ(BodySurfaceAreaE4(c->height_centi_cm, c->weight_centi_kg), c->area_e4)
          << t.name << ": " << AreaName(c->height_centi_cm, c->weight_centi_kg) << ", "
          << c->from_half << " from the half";
    }
  }
}

TEST(PowersTest, ExactAreaDecisionAgreesWithReference) {
  for (const auto& c : kAreaNearHalf) {
    const std::string name = AreaName(c.height_centi_cm, c.weight_centi_kg);
    EXPECT_TRUE(BodySurfaceAreaRoundsUp(c.height_centi_cm, c.weight_centi_kg, c.area_e4 - 1)) << name;
    EXPECT_FALSE(BodySurfaceAreaRoundsUp(c.height_centi_cm, c.weight_centi_kg, c.area_e4)) << name;
  }
}

// Every height with a spread of weights, and every weight with a spread of
// heights, against the exact check.
TEST(PowersTest, AreaIsExactOverWholeRanges) {
  std::vector<std::int32_t> weights = {1, 2, 99, 100, 101, 4500, 7000, 49999, 50000};
  for (std::int32_t w = 613; w < kMaxWeightCentiKg; w += 2011) weights.push_back(w);
  std::vector<std::int32_t> heights = {1, 2, 99, 100, 101, 16000, 17000, 29999, 30000};
  for (std::int32_t h = 389; h < kMaxHeightCentiCm; h += 1201) heights.push_back(h);
  ExactArea exact;
  int failures = 0;
  auto check = [&](std::int32_t h, std::int32_t w) {
    const std::int64_t got = BodySurfaceAreaE4(h, w);
    if (!exact.IsRounding(h, w, got)) {
      ++failures;
      ADD_FAILURE() << AreaName(h, w) << ": " << got << " is not the rounded area";
    }
  };
  for (std::int32_t h = 1; h <= kMaxHeightCentiCm && failures < 20; ++h) {
    for (std::int32_t w : weights) check(h, w);
  }
  for (std::int32_t w = 1; w <= kMaxWeightCentiKg && failures < 20; ++w) {
    for (std::int32_t h : heights) check(h, w);
  }
}

TEST(PowersTest, ExactAreaCheckAgreesWithDecimalReference) {
  // The two references come from different arithmetic; they must agree.
  ExactArea exact;
  for (const auto& c : kAreaNearHalf) {
    EXPECT_TRUE(exact.IsRounding(c.height_centi_cm, c.weight_centi_kg, c.area_e4))
        << AreaName(c.height_centi_cm, c.weight_centi_kg);
    EXPECT_FALSE(exact.IsRounding(c.height_centi_cm, c.weight_centi_kg, c.area_e4 + 1))
        << AreaName(c.height_centi_cm, c.weight_centi_kg);
  }
}

// The area's tables (gen_body_power_tables.cc), as the fast path reads them.
#include "body_power_tables.inc"

// Whether t lies within one unit in its last place of the real x > 0 given
// by x^40 = num / den: with t = m 2^e (m its 53-bit integer significand),
// ((m - 1) 2^e)^40 den < num < ((m + 1) 2^e)^40 den.
class WithinOneUlp {
 public:
  WithinOneUlp() { mpz_inits(bound_, value_, nullptr); }
  ~WithinOneUlp() { mpz_clears(bound_, value_, nullptr); }
  WithinOneUlp(const WithinOneUlp&) = delete;
  WithinOneUlp& operator=(const WithinOneUlp&) = delete;

  bool operator()(double t, const mpz_t num, const mpz_t den) {
    if (!(t > 0)) return false;
    int k = 0;
    const double f = std::frexp(t, &k);
    const auto m = static_cast<unsigned long>(std::ldexp(f, 53));
    const long e = k - 53;
    return Compare(m - 1, e, num, den) < 0 && Compare(m + 1, e, num, den) > 0;
  }

 private:
  // Sign of (s 2^e)^40 den - num.
  int Compare(unsigned long s, long e, const mpz_t num, const mpz_t den) {
    mpz_ui_pow_ui(bound_, s, 40);
    mpz_mul(bound_, bound_, den);
    mpz_set(value_, num);
    if (e >= 0) {
      mpz_mul_2exp(bound_, bound_, static_cast<mp_bitcnt_t>(40 * e));
    } else {
      mpz_mul_2exp(value_, value_, static_cast<mp_bitcnt_t>(-40 * e));
    }
    return mpz_cmp(bound_, value_);
  }

  mpz_t bound_, value_;
};

// Every entry of both tables: the height term 71.84 (h/100)^(29/40), whose
// 40th power is 7184^40 h^29 / 100^69, and the weight term (w/100)^(17/40),
// whose 40th power is w^17 / 100^17.
TEST(PowersTest, AreaTablesWithinOneUlpOfTheRealPowers) {
  mpz_t num, den, scale;
  mpz_inits(num, den, scale, nullptr);
  WithinOneUlp within;
  int failures = 0;
  mpz_ui_pow_ui(scale, 7184, 40);
  mpz_ui_pow_ui(den, 100, 69);
  for (std::int32_t h = 1; h <= kMaxHeightCentiCm && failures < 20; ++h) {
    mpz_ui_pow_ui(num, static_cast<unsigned long>(h), 29);
    mpz_mul(num, num, scale);
    if (!within(kAreaHeightTerm[h], num, den)) {
      ++failures;
      ADD_FAILURE() << "height term of " << h << ": " << kAreaHeightTerm[h];
    }
  }
  mpz_ui_pow_ui(den, 100, 17);
  for (std::int32_t w = 1; w <= kMaxWeightCentiKg && failures < 20; ++w) {
    mpz_ui_pow_ui(num, static_cast<unsigned long>(w), 17);
    if (!within(kAreaWeightTerm[w], num, den)) {
      ++failures;
      ADD_FAILURE() << "weight term of " << w << ": " << kAreaWeightTerm[w];
    }
  }
  // The check itself refuses a neighbour of an entry.
  mpz_ui_pow_ui(num, 100, 17);  // w = 100: exactly 1
  EXPECT_TRUE(within(1.0, num, den));
  EXPECT_FALSE(within(std::nextafter(std::nextafter(1.0, 2.0), 2.0), num, den));
  EXPECT_FALSE(within(std::nextafter(std::nextafter(1.0, 0.0), 0.0), num, den));
  mpz_clears(num, den, scale, nullptr);
}

TEST(PowersTest, NoCallAllocates) {
  // The counter sees an allocation the compiler cannot remove.
  void* (*volatile allocate)(std::size_t) = std::malloc;
  std::uint64_t before = testing::AllocationCount();
  void* p = allocate(16);
  std::free(p);
  ASSERT_GT(testing::AllocationCount(), before);

  std::int64_t sum = 0;
  before = testing::AllocationCount();
  for (const auto& c : kAreaNearHalf) sum += BodySurfaceAreaE4(c.height_centi_cm, c.weight_centi_kg);
  for (const auto& c : kAreaSpread) sum += BodySurfaceAreaE4(c.height_centi_cm, c.weight_centi_kg);
  for (std::int32_t k = kMinBsaExponentMilli; k <= kMaxBsaExponentMilli; k += 7) sum += BsaFactorE4(k);
  sum += BsaFactorRoundsUp(kMaxBsaExponentMilli - 1, 61505) ? 1 : 0;
  sum += BsaFactorRoundsUp(kMinBsaExponentMilli + 1, 5125) ? 1 : 0;
  const std::uint64_t after = testing::AllocationCount();
  EXPECT_EQ(after, before);
  EXPECT_GT(sum, 0);
}

}  // namespace
}  // namespace zk
