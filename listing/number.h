// Decimal constants: a six-byte field of one exponent byte and ten packed
// decimal digits, written as the "%g" form of its value.
#pragma once

#include <cstddef>

namespace pelmora {

// field[0]: the exponent E, a two's-complement byte, -128 to +127.
// field[1..5]: ten digits d1..d10, two per byte, high nibble first.
// The value is d1.d2d3...d10 x 10^E; the field holds no sign.
inline constexpr std::size_t kDecimalFieldSize = 6;

// The longest text render_number writes, as in "1.23457e-128", and the room
// it needs, as it writes by the word.
inline constexpr std::size_t kMaxNumberText = 12;
inline constexpr std::size_t kNumberRoom = 16;

// Writes the value of the field to out as "%g" would write the double nearest
// to it (six significant digits, ties to even, trailing zeros removed) and
// returns the end of the text. Reads field[0] to field[5] only; out has room
// for kNumberRoom bytes.
//
// A nibble above 9 only occurs in a damaged field. It counts with its own
// value in its decimal place and carries into the place before it, so that
// the digits 1A 00 00 00 00 read as 2.000000000.
char* render_number(const unsigned char* field, char* out);

}  // namespace pelmora
