#include "listing/nearest_double.h"

#include <array>
#include <bit>
#include <cstddef>

namespace pelmora {
namespace {

// An unsigned integer of up to 24 x 32 bits, least significant word first:
// enough for 10^12 x 2^60 x 5^150 and for 10^12 x 5^150.
class Wide {
 public:
  explicit Wide(std::uint64_t value) {
    word_[0] = static_cast<std::uint32_t>(value);
    word_[1] = static_cast<std::uint32_t>(value >> 32);
  }

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& w : word_) {
      const std::uint64_t product = static_cast<std::uint64_t>(w) * factor + carry;
      w = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
  }

  void shift_left(int bits) {
    const int words = bits / 32;
    const int rest = bits % 32;
    for (int i = kWords - 1; i >= 0; --i) {
      std::uint64_t value = i - words >= 0 ? word_[i - words] : 0;
      value <<= rest;
      if (rest > 0 && i - words - 1 >= 0) value |= word_[i - words - 1] >> (32 - rest);
      word_[i] = static_cast<std::uint32_t>(value);
    }
  }

  void shift_right_one() {
    for (int i = 0; i < kWords; ++i) {
      const std::uint32_t high = i + 1 < kWords ? word_[i + 1] : 0;
      word_[i] = (word_[i] >> 1) | (high << 31);
    }
  }

  // REQUIRES: other <= *this.
  void subtract(const Wide& other) {
    std::int64_t borrow = 0;
    for (int i = 0; i < kWords; ++i) {
      std::int64_t difference = static_cast<std::int64_t>(word_[i]) - other.word_[i] - borrow;
      borrow = difference < 0;
      if (difference < 0) difference += std::int64_t{1} << 32;
      word_[i] = static_cast<std::uint32_t>(difference);
    }
  }

  bool operator>=(const Wide& other) const {
    for (int i = kWords - 1; i >= 0; --i) {
      if (word_[i] != other.word_[i]) return word_[i] > other.word_[i];
    }
    return true;
  }

  bool is_zero() const {
    for (std::uint32_t w : word_) {
      if (w != 0) return false;
    }
    return true;
  }

  int bit_length() const {
    for (int i = kWords - 1; i >= 0; --i) {
      if (word_[i] != 0) return 32 * i + 32 - std::countl_zero(word_[i]);
    }
    return 0;
  }

  bool bit(int at) const { return (word_[at / 32] >> (at % 32)) & 1; }

  // True iff any of the bits below at is set.
  bool any_below(int at) const {
    for (int i = 0; i < at / 32; ++i) {
      if (word_[i] != 0) return true;
    }
    return at % 32 != 0 && (word_[at / 32] & ((std::uint32_t{1} << (at % 32)) - 1)) != 0;
  }

 private:
  static constexpr int kWords = 24;
  std::array<std::uint32_t, kWords> word_{};
};

void multiply_by_power_of_five(Wide& value, int count) {
  constexpr std::uint32_t kFiveTo13 = 1220703125;  // the largest power of five in 32 bits
  for (; count >= 13; count -= 13) value.multiply(kFiveTo13);
  std::uint32_t rest = 1;
  for (; count > 0; --count) rest *= 5;
  value.multiply(rest);
}

// The side to which an integer of `length` bits moves when rounded to the
// 53 bits of a double: `above` says whether the bits past the kept ones are
// more than half a unit, `half` whether they are exactly half, `odd` whether
// the last kept bit is 1.
int rounding_side(bool above, bool half, bool below_but_not_zero, bool odd) {
  if (above) return +1;
  if (half) return odd ? +1 : -1;  // ties to even
  return below_but_not_zero ? -1 : 0;
}

}  // namespace

int nearest_double_side(std::uint64_t digits, int exponent) {
  constexpr int kMantissaBits = 53;
  if (exponent >= 0) {
    // digits x 5^e x 2^e: the power of two is exact, the rest an integer.
    Wide value(digits);
    multiply_by_power_of_five(value, exponent);
    const int dropped = value.bit_length() - kMantissaBits;
    if (dropped <= 0) return 0;
    const bool half_bit = value.bit(dropped - 1);
    const bool lower = value.any_below(dropped - 1);
    return rounding_side(half_bit && lower, half_bit && !lower, !half_bit && lower,
                         value.bit(dropped));
  }

  // digits / 5^e x 2^-e: the quotient of digits x 2^shift by 5^e to at least
  // 56 bits, and whether anything was left over.
  Wide divisor(1);
  multiply_by_power_of_five(divisor, -exponent);
  Wide remainder(digits);
  const int shift = divisor.bit_length() - remainder.bit_length() + 56;
  if (shift > 0) remainder.shift_left(shift);
  int steps = remainder.bit_length() - divisor.bit_length();
  divisor.shift_left(steps);
  std::uint64_t quotient = 0;
  for (; steps >= 0; --steps) {
    quotient <<= 1;
    if (remainder >= divisor) {
      remainder.subtract(divisor);
      quotient |= 1;
    }
    divisor.shift_right_one();
  }
  const int dropped = 64 - std::countl_zero(quotient) - kMantissaBits;
  const std::uint64_t low = quotient & ((std::uint64_t{1} << dropped) - 1);
  const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
  const bool rest = !remainder.is_zero();
  return rounding_side(low > half || (low == half && rest), low == half && !rest,
                       low < half && (low != 0 || rest), (quotient >> dropped) & 1);
}

}  // namespace pelmora
