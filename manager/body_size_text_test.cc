// The body surface area and body-mass index the form shows, against the
// factors the calculators derived for the same claim through the driver.
#include "manager/body_size_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "calculators/bsa_power.h"
#include "pricing/digits.h"
#include "pricing/records.h"
#include "test_support/claims.h"
#include "zkpps.h"

namespace zk {
namespace {

using testing::PaidClaim;

// One through date in each rate year's window.
constexpr std::string_view kThruDates[] = {"20060615", "20070215", "20070615",
                                           "20080615", "20090615", "20100615"};

std::string Digits9(std::int64_t value) {
  char field[9];
  PutDigits(field, 9, static_cast<std::uint64_t>(value));
  return std::string(field, 9);
}

BillRecord Claim(std::string_view thru_date, std::int64_t height_centi_cm,
                 std::int64_t weight_centi_kg, std::string_view birth_date = "19450101") {
  return PaidClaim(thru_date)
      .BirthDate(birth_date)
      .Height(Digits9(height_centi_cm))
      .Weight(Digits9(weight_centi_kg));
}

// "1.8097" -> 18097.
std::int64_t E4(const std::string& text) {
  const std::size_t point = text.find('.');
  EXPECT_EQ(point, text.size() - 5) << text;
  std::int64_t value = 0;
  for (char c : text)
    if (c != '.') value = value * 10 + (c - '0');
  return value;
}

// Prices the claim and checks that the factors it carries are those of the
// shown values: 1.037^((area - 1.84) / 0.1) exactly rounded and 1.1120
// below an index of 18.5, for a patient over 17; 1.0000 otherwise.
void ExpectFactorsAgree(BillRecord bill, bool adult) {
  PpsRecord pps;
  ZKDRV100(reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps));
  ASSERT_EQ(std::string_view(pps.rtc, 2), "00");
  const BodySizeText shown = BodySizeTextOf(bill);
  const std::int64_t area_e4 = E4(shown.area);
  const std::int64_t index_e4 = E4(shown.mass_index);
  const std::int64_t bsa_factor = adult ? BsaFactorE4(static_cast<std::int32_t>(area_e4 - 18400)) : 10000;
  const std::int64_t bmi_factor = adult && index_e4 < 185000 ? 11120 : 10000;
  EXPECT_EQ(DigitsValue(pps.bsa_factor), bsa_factor) << shown.area;
  EXPECT_EQ(DigitsValue(pps.bmi_factor), bmi_factor) << shown.mass_index;
}

TEST(BodySizeText, ValuesAndTheFactorsDerivedFromThem) {
  struct Case {
    std::int64_t height_centi_cm, weight_centi_kg;
    const char* area;
    const char* mass_index;
  };
  const Case cases[] = {
      {17000, 7000, "1.8097", "24.2215"},  // the worked example
      {16000, 4500, "1.4354", "17.5781"},  // the low-index worked example
      {10000, 1850, "0.6997", "18.5000"},  // exactly the limit: no low-index factor
      {15080, 4207, "1.3363", "18.4999"},  // just below it
      {30000, 50000, "6.3000", "55.5556"},  // the largest sizes the edits allow
      {100, 50000, "0.1008", "5000000.0000"},  // an index beyond its field is never low
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    const BodySizeText shown = BodySizeTextOf(Claim("20100615", c.height_centi_cm, c.weight_centi_kg));
    EXPECT_EQ(shown.area, c.area);
    EXPECT_EQ(shown.mass_index, c.mass_index);
    for (std::string_view thru : kThruDates) {
      ExpectFactorsAgree(Claim(thru, c.height_centi_cm, c.weight_centi_kg), true);
      ExpectFactorsAgree(Claim(thru, c.height_centi_cm, c.weight_centi_kg, "20000101"), false);
    }
  }
}

TEST(BodySizeText, AgreesWithTheCalculatorsOnClaimsOfEverySize) {
  std::uint64_t state = 20100615;
  const auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::int64_t>((state >> 33) % bound);
  };
  for (int i = 0; i < 300; ++i) {
    const std::string_view thru = kThruDates[i % 6];
    // Mostly the sizes of patients, some anywhere the edits allow.
    const std::int64_t height = i % 4 ? 12000 + next(8000) : 1 + next(30000);
    const std::int64_t weight = i % 4 ? 3000 + next(12000) : 1 + next(50000);
    ExpectFactorsAgree(Claim(thru, height, weight), true);
  }
}

TEST(BodySizeText, NothingForSizesThatPricedNothing) {
  for (std::string_view height : {"000000000", "000030001", "0001700 0"}) {
    BillRecord bill = PaidClaim().Height(height);
    EXPECT_EQ(BodySizeTextOf(bill).area, "") << height;
    EXPECT_EQ(BodySizeTextOf(bill).mass_index, "") << height;
  }
  BillRecord bill = PaidClaim().Weight("000050001");
  EXPECT_EQ(BodySizeTextOf(bill).area, "");
}

}  // namespace
}  // namespace zk
