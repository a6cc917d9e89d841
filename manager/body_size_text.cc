/*
 * Turns a claim's height and weight digits into two decimal strings by way of the calculators'
 * integer function, or into two empty strings when either size is out of range.
 */
#include "manager/body_size_text.h"

#include <cstdint>

#include "calculators/body_size.h"
#include "pricing/decimal_text.h"
#include "pricing/digits.h"

namespace zk {
namespace {

// Sixteen digits hold the largest index the edits allow (500.00 kg at
// 0.01 cm: 5 x 10^14 in units of 0.0001).
inline constexpr std::size_t kValueDigits = 16;

std::string E4Text(std::int64_t value_e4) {
  char digits[kValueDigits];
  PutDigits(digits, static_cast<std::uint64_t>(value_e4));
  char text[kMaxDecimalText];
  const std::size_t n = DecimalText(digits, kValueDigits, 4, text);
  return std::string(text, n);
}

}  // namespace

BodySizeText BodySizeTextOf(const BillRecord& bill) {
  // Text that is not digits reads as 0 here, so the lower bound of 1 below turns it away together
  // with a true zero.
  const std::int64_t height_centi_cm = DigitsValueOr(bill.height, 0);
  const std::int64_t weight_centi_kg = DigitsValueOr(bill.weight, 0);
  if (height_centi_cm < 1 || height_centi_cm > kMaxHeightCentiCm || weight_centi_kg < 1 ||
      weight_centi_kg > kMaxWeightCentiKg)
    return {};
  const BodySize size =
      BodySizeOf(static_cast<std::int32_t>(height_centi_cm), static_cast<std::int32_t>(weight_centi_kg));
  return {E4Text(size.area_e4), E4Text(size.mass_index_e4)};
}

}  // namespace zk
