// Which way a decimal value moves when it is read as a double: the part of
// rounding that a decimal constant's ten digits cannot settle alone.
#pragma once

#include <cstdint>

namespace pelmora {

// Returns -1, 0 or +1 as the double nearest to digits x 10^exponent (ties to
// even, as reading a number does) lies below it, on it or above it.
// REQUIRES: 0 < digits < 10^12 and -150 <= exponent <= 150, so that the value
// is a normal double.
int nearest_double_side(std::uint64_t digits, int exponent);

namespace nearest_double_detail {

// nearest_double_side decides in two ways: fast_side from a 128-bit
// approximation of 10^exponent, in constant time, and exact_side with wide
// integers where that approximation lies too close to a half-way point or to
// a double to tell. Both are here for the tests and the tools, which compare
// them and count how often the first cannot decide. Same REQUIRES as
// nearest_double_side.
inline constexpr int kUndecided = 2;
int fast_side(std::uint64_t digits, int exponent);  // -1, 0, +1 or kUndecided
int exact_side(std::uint64_t digits, int exponent);

// The exact path's wide-integer steps, for the tests to check exactly: 5^count
// (its bit length and lowest 64 bits), 0 <= count <= 150; and
// floor(digits x 2^shift / 5^count) to at least 56 bits, with whether a
// remainder was left, 0 < digits < 10^12, 1 <= count <= 150.
struct PowerOfFive {
  int bit_length;
  std::uint64_t low;
};
PowerOfFive power_of_five(int count);
struct ScaledQuotient {
  std::uint64_t quotient;
  int shift;
  bool remainder;
};
ScaledQuotient scaled_quotient(std::uint64_t digits, int count);

// The bits of digits x 10^exponent past the 53 that a double keeps, as a
// fraction of the last kept bit's unit in 128 bits (high:low; half a unit is
// high = 2^63, low = 0). Exact where `exact` says so, the lowest bit then
// set if any bit below it was; otherwise less than kFractionError below the
// true fraction, which lies strictly between 0 and a whole unit and is never
// exactly half. `odd`: the last kept bit. Where the machine has no 128-bit
// product, fast_side never decides and this is not defined.
struct DroppedBits {
  std::uint64_t high;
  std::uint64_t low;
  bool odd;
  bool exact;
};
inline constexpr std::uint64_t kFractionError = std::uint64_t{1} << 55;  // in units of `low`
#if defined(__SIZEOF_INT128__)
DroppedBits dropped_bits(std::uint64_t digits, int exponent);
#endif

}  // namespace nearest_double_detail
}  // namespace pelmora
