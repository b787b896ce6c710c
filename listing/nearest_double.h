// Which way a decimal value moves when it is read as a double, decided
// exactly with integers: the part of rounding that a decimal constant's ten
// digits cannot settle alone.
#pragma once

#include <cstdint>

namespace pelmora {

// Returns -1, 0 or +1 as the double nearest to digits x 10^exponent (ties to
// even, as reading a number does) lies below it, on it or above it.
// REQUIRES: 0 < digits < 10^12 and -150 <= exponent <= 150, so that the value
// is a normal double.
int nearest_double_side(std::uint64_t digits, int exponent);

}  // namespace pelmora
