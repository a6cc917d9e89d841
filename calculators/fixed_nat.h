// A natural number of at most N 64-bit limbs, held in place.
//
// Only what the exact rounding decisions of the body-size powers need:
// multiply by a number below 2^64 or by a power of one, and compare two
// numbers each scaled by a power of two. Nothing allocates. The caller
// sizes N from MulPowBitsBound(); a product that would still outgrow N
// limbs is a wrong bound, not a value, and stops the program.
#ifndef ZK_CALCULATORS_FIXED_NAT_H_
#define ZK_CALCULATORS_FIXED_NAT_H_

#include <bit>
#include <cstdint>

#include "base/check.h"
#include "base/int128.h"

namespace zk {

// The largest c with base^c < 2^64: MulPow multiplies by base^c at a time.
// 1 for the bases 0 and 1, whose powers MulPow does not multiply.
constexpr std::uint32_t PowChunkExponent(std::uint64_t base) {
  if (base < 2) return 1;
  std::uint32_t c = 1;
  std::uint64_t power = base;
  while (power <= UINT64_MAX / base) {
    power *= base;
    ++c;
  }
  return c;
}

constexpr std::uint64_t PowSmall(std::uint64_t base, std::uint32_t exp) {
  std::uint64_t power = 1;
  for (std::uint32_t i = 0; i < exp; ++i) power *= base;
  return power;
}

// An upper bound on the bits that MulPow(base, exp) adds to a number: a
// product has at most the bits of both factors, and MulPow multiplies by
// the chunks base^c and one remainder base^(exp mod c).
constexpr std::uint64_t MulPowBitsBound(std::uint64_t base, std::uint32_t exp) {
  if (base < 2) return 0;
  const std::uint32_t c = PowChunkExponent(base);
  return std::uint64_t{exp / c} * std::bit_width(PowSmall(base, c)) +
         std::bit_width(PowSmall(base, exp % c));
}

// A bound for a base known only to be below 2^base_bits.
constexpr std::uint64_t MulPowBitsBoundForWidth(std::uint32_t base_bits, std::uint32_t exp) {
  return std::uint64_t{base_bits} * exp;
}

constexpr int LimbsForBits(std::uint64_t bits) { return static_cast<int>((bits + 63) / 64); }

template <int N>
class FixedNat {
  static_assert(N > 0, "a number has at least one limb");

 public:
  explicit FixedNat(std::uint64_t value) : size_(value != 0 ? 1 : 0) { limb_[0] = value; }

  int size() const { return size_; }
  // Limb i, zero above the number's top limb and below limb 0.
  std::uint64_t Limb(int i) const { return i >= 0 && i < size_ ? limb_[i] : 0; }
  std::uint64_t BitLength() const {
    return size_ == 0 ? 0
                      : std::uint64_t{64} * static_cast<std::uint64_t>(size_ - 1) +
                            static_cast<std::uint64_t>(std::bit_width(limb_[size_ - 1]));
  }

  // *this *= factor.
  void MulSmall(std::uint64_t factor) {
    if (factor == 0) {
      size_ = 0;
      return;
    }
    std::uint64_t carry = 0;
    for (int i = 0; i < size_; ++i) {
      const UInt128 t = static_cast<UInt128>(limb_[i]) * factor + carry;
      limb_[i] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    if (carry != 0) {
      ZK_CHECK(size_ < N);  // else the caller's bound is wrong
      limb_[size_++] = carry;
    }
  }

  // *this *= base^exp.
  void MulPow(std::uint64_t base, std::uint32_t exp) {
    if (base == 1 || exp == 0) return;
    if (base == 0) {
      size_ = 0;
      return;
    }
    const std::uint32_t c = PowChunkExponent(base);
    const std::uint64_t chunk = PowSmall(base, c);
    for (std::uint32_t left = exp; left > 0;) {
      if (left >= c) {
        MulSmall(chunk);
        left -= c;
      } else {
        MulSmall(PowSmall(base, left));
        left = 0;
      }
    }
  }

 private:
  std::uint64_t limb_[N];  // limb_[0] lowest; limbs at and above size_ are unused
  int size_;               // no leading zero limb: zero has size 0
};

// Sign of a * 2^a_shift - b * 2^b_shift: -1, 0 or 1.
template <int Na, int Nb>
int CompareScaled(const FixedNat<Na>& a, std::uint64_t a_shift, const FixedNat<Nb>& b,
                  std::uint64_t b_shift) {
  if (a.size() == 0 || b.size() == 0) return (a.size() != 0) - (b.size() != 0);
  const std::uint64_t common = a_shift < b_shift ? a_shift : b_shift;
  a_shift -= common;
  b_shift -= common;
  const std::uint64_t a_bits = a.BitLength() + a_shift;
  const std::uint64_t b_bits = b.BitLength() + b_shift;
  if (a_bits != b_bits) return a_bits < b_bits ? -1 : 1;
  // Same length: compare limb by limb from the top, shifting on the fly.
  auto shifted_limb = [](const auto& x, std::uint64_t shift, int i) -> std::uint64_t {
    const int word = static_cast<int>(shift / 64);
    const unsigned bit = static_cast<unsigned>(shift % 64);
    const std::uint64_t high = x.Limb(i - word);
    if (bit == 0) return high;
    return (high << bit) | (x.Limb(i - word - 1) >> (64 - bit));
  };
  for (int i = LimbsForBits(a_bits) - 1; i >= 0; --i) {
    const std::uint64_t x = shifted_limb(a, a_shift, i);
    const std::uint64_t y = shifted_limb(b, b_shift, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace zk

#endif  // ZK_CALCULATORS_FIXED_NAT_H_
