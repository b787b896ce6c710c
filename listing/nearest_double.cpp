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

  std::uint64_t low_word() const { return std::uint64_t{word_[1]} << 32 | word_[0]; }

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

// The side to which a value moves when rounded to the 53 bits of a double:
// `above` says whether the bits past the kept ones are more than half a
// unit, `half` whether they are exactly half, `below_but_not_zero` whether
// they are less than half but not nothing, `odd` whether the last kept bit
// is 1.
int rounding_side(bool above, bool half, bool below_but_not_zero, bool odd) {
  if (above) return +1;
  if (half) return odd ? +1 : -1;  // ties to even
  return below_but_not_zero ? -1 : 0;
}

// 10^q for every exponent the REQUIRES allow, as 5^q to 128 bits: the
// power of two in 10^q only moves the binary point, which rounding to 53
// bits does not see. Each entry is the first 128 bits of 5^q (from its
// highest set bit on), cut off, not rounded: exact for 0 <= q <= 55, and
// otherwise less than one unit of its last bit below the true value.
constexpr int kLowestPower = -150;
constexpr int kHighestPower = 150;
constexpr int kLastExactPower = 55;  // 5^55 < 2^128 < 5^56

struct Power128 {
  std::uint64_t high;
  std::uint64_t low;
};

constexpr std::array<Power128, kHighestPower - kLowestPower + 1> kPowersOfFive = [] {
  // 512 bits hold 5^150 (349 bits) and 2^511 / 5^150 (at least 162).
  constexpr int kWords = 16;
  using Words = std::array<std::uint32_t, kWords>;
  auto word_at = [](const Words& x, int i) -> std::uint64_t {
    return i >= 0 && i < kWords ? x[static_cast<std::size_t>(i)] : 0;
  };
  // Bits from..from+31 of x; bits below 0 are 0.
  auto bits32 = [&word_at](const Words& x, int from) {
    const int word = from >= 0 ? from / 32 : -((31 - from) / 32);
    const int shift = from - 32 * word;
    return static_cast<std::uint32_t>((word_at(x, word + 1) << 32 | word_at(x, word)) >> shift);
  };
  auto first_128_bits = [&bits32](const Words& x) {
    int length = 32 * kWords;
    while ((x[static_cast<std::size_t>((length - 1) / 32)] >> ((length - 1) % 32) & 1) == 0) {
      --length;
    }
    const int from = length - 128;
    return Power128{std::uint64_t{bits32(x, from + 96)} << 32 | bits32(x, from + 64),
                    std::uint64_t{bits32(x, from + 32)} << 32 | bits32(x, from)};
  };
  std::array<Power128, kHighestPower - kLowestPower + 1> table{};
  Words x{1};
  for (int q = 0; q <= kHighestPower; ++q) {
    table[static_cast<std::size_t>(q - kLowestPower)] = first_128_bits(x);
    std::uint64_t carry = 0;
    for (std::uint32_t& w : x) {
      carry += std::uint64_t{w} * 5;
      w = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
  }
  // floor(floor(a / 5) / 5) = floor(a / 25): dividing 2^511 by 5 again and
  // again gives each floor(2^511 / 5^n) exactly.
  x = Words{};
  x[kWords - 1] = std::uint32_t{1} << 31;
  for (int n = 1; n <= -kLowestPower; ++n) {
    std::uint64_t remainder = 0;
    for (int i = kWords - 1; i >= 0; --i) {
      const std::uint64_t part = remainder << 32 | x[static_cast<std::size_t>(i)];
      x[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(part / 5);
      remainder = part % 5;
    }
    table[static_cast<std::size_t>(-n - kLowestPower)] = first_128_bits(x);
  }
  return table;
}();

// Whether 5^n divides digits, for n up to 27 (5^27 < 2^64 < 5^28): digits
// times the inverse of 5^n modulo 2^64 is at most (2^64 - 1) / 5^n exactly
// for the multiples.
constexpr int kMostFives = 27;
struct Divisibility {
  std::uint64_t inverse;
  std::uint64_t limit;
};
constexpr std::array<Divisibility, kMostFives + 1> kFivesDivide = [] {
  std::array<Divisibility, kMostFives + 1> table{};
  constexpr std::uint64_t kInverseOfFive = 0xCCCCCCCCCCCCCCCDu;  // 5 x this = 1 mod 2^64
  std::uint64_t inverse = 1;
  std::uint64_t power = 1;
  for (int n = 0; n <= kMostFives; ++n) {
    table[static_cast<std::size_t>(n)] = {inverse, ~std::uint64_t{0} / power};
    inverse *= kInverseOfFive;
    power *= 5;
  }
  return table;
}();

}  // namespace

namespace nearest_double_detail {

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 U128;

DroppedBits dropped_bits(std::uint64_t digits, int exponent) {
  const Power128& power = kPowersOfFive[static_cast<std::size_t>(exponent - kLowestPower)];
  // digits, its highest bit at 63, times the 128 bits of the power: a
  // product of 192 bits whose highest bit is 191 or 190 (`top`).
  const std::uint64_t w = digits << std::countl_zero(digits);
  const U128 by_low = U128{w} * power.low;
  const U128 upper = U128{w} * power.high + (by_low >> 64);  // bits 64 to 191
  const std::uint64_t bottom = static_cast<std::uint64_t>(by_low);
  const int top = static_cast<int>(upper >> 127);
  // The 53 kept bits are upper's 74 + top to 126 + top; the fraction is the
  // rest, left-aligned: the lowest 74 + top bits of upper, then bottom.
  const int shift = 54 - top;
  const U128 fraction = upper << shift | bottom >> (64 - shift);
  const bool exact = exponent >= 0 && exponent <= kLastExactPower;
  // Exact, the bits cut off below the fraction only need to say whether
  // there were any. Otherwise the power is less than one unit of its last
  // bit too small, so the product is less than w < 2^64 too small: less than
  // 2^shift <= 2^54 units of the fraction's last bit, plus one for the bits
  // cut off, which kFractionError = 2^55 covers.
  const bool sticky = exact && (bottom << shift) != 0;
  return {static_cast<std::uint64_t>(fraction >> 64),
          static_cast<std::uint64_t>(fraction) | std::uint64_t{sticky},
          ((upper >> (74 + top)) & 1) != 0, exact};
}
#endif

int fast_side(std::uint64_t digits, int exponent) {
  if (exponent < 0 && -exponent <= kMostFives) {
    // digits / 5^n x 2^-n is a double (digits < 2^53) exactly when 5^n
    // divides digits; otherwise the value is not a dyadic fraction at all,
    // so neither a double nor a half-way point.
    const Divisibility& d = kFivesDivide[static_cast<std::size_t>(-exponent)];
    if (digits * d.inverse <= d.limit) return 0;
  }
#if defined(__SIZEOF_INT128__)
  const DroppedBits bits = dropped_bits(digits, exponent);
  const U128 fraction = U128{bits.high} << 64 | bits.low;
  constexpr U128 kHalf = U128{1} << 127;
  if (bits.exact) {
    if (fraction == 0) return 0;
    if (fraction == kHalf) return bits.odd ? +1 : -1;  // ties to even
    return fraction < kHalf ? -1 : +1;
  }
  // For exponents above 55 the odd part of digits x 5^exponent has more
  // than 54 bits, and below 0 the value is no dyadic fraction: either way
  // neither a double nor a half-way point, so the fraction is strictly
  // between 0 and 1 and not half. The true fraction lies in
  // [fraction, fraction + kFractionError).
  if (fraction <= kHalf - kFractionError) return -1;
  if (fraction >= kHalf && fraction <= ~U128{0} - kFractionError + 1) return +1;
#endif
  return kUndecided;
}

PowerOfFive power_of_five(int count) {
  Wide value(1);
  multiply_by_power_of_five(value, count);
  return {value.bit_length(), value.low_word()};
}

ScaledQuotient scaled_quotient(std::uint64_t digits, int count) {
  // The quotient of digits x 2^shift by 5^count, to 56 bits or 57, and
  // whether anything was left over.
  Wide divisor(1);
  multiply_by_power_of_five(divisor, count);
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
  return {quotient, shift > 0 ? shift : 0, !remainder.is_zero()};
}

int exact_side(std::uint64_t digits, int exponent) {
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

  // digits / 5^e x 2^-e. It is never half-way between two doubles: that
  // would be a dyadic fraction, so 5^e would divide digits, leaving an
  // integer below 2^40 times a power of two, which is a double itself.
  const ScaledQuotient q = scaled_quotient(digits, -exponent);
  const int dropped = 64 - std::countl_zero(q.quotient) - kMantissaBits;
  const std::uint64_t low = q.quotient & ((std::uint64_t{1} << dropped) - 1);
  const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
  return rounding_side(low > half || (low == half && q.remainder), false,
                       low < half && (low != 0 || q.remainder), false);
}

}  // namespace nearest_double_detail

int nearest_double_side(std::uint64_t digits, int exponent) {
  using namespace nearest_double_detail;
  const int side = fast_side(digits, exponent);
  return side != kUndecided ? side : exact_side(digits, exponent);
}

}  // namespace pelmora
