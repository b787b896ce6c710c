// Decimal constants: a six-byte field of one exponent byte and ten packed
// decimal digits, written as the "%g" form of its value.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/format.h"

namespace pelmora {

// The field (kDecimalFieldSize bytes):
// field[0]: the exponent E, a two's-complement byte, -128 to +127.
// field[1..5]: ten digits d1..d10, two per byte, high nibble first.
// The value is d1.d2d3...d10 x 10^E; the field holds no sign.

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

namespace number_detail {

// Six significant digits as packed decimal, the first (not 0) in the top
// nibble of 24 bits, and the decimal exponent of the first.
struct Rounded {
  std::uint32_t digits;
  int exponent;
};

// Adds `up` (0 or 1) in the sixth digit, in packed decimal, without a branch
// on whether it is added; 999999 becomes 100000 one place up.
[[gnu::always_inline]] inline void round(Rounded& r, unsigned up) {
  // Adding 6 to every nibble makes a decimal carry a binary one; the nibbles
  // that did not carry take their 6 back.
  const std::uint32_t biased = r.digits + 0x666666u;
  const std::uint32_t sum = biased + up;
  const std::uint32_t carries = (sum ^ biased ^ up) & 0x1111110u;
  const std::uint32_t no_carry = ~carries & 0x1111110u;
  r.digits = (sum - ((no_carry >> 2) | (no_carry >> 3))) & 0xFFFFFFu;
  if ((sum & 0x1000000u) != 0) {  // a seventh digit
    r.digits = 0x100000u;
    ++r.exponent;
  }
}

// The exponent part of "%g", "e+06" or "e-128", for every exponent that six
// rounded digits of a field can have: -137 (the last digit place of -128)
// to +128 (+127 rounded up).
struct ExponentText {
  char text[8];
  unsigned char length;
};
inline constexpr int kLowestExponent = -137;
inline constexpr std::array<ExponentText, 128 - kLowestExponent + 1> kExponentText = [] {
  std::array<ExponentText, 128 - kLowestExponent + 1> table{};
  for (int exponent = kLowestExponent; exponent <= 128; ++exponent) {
    ExponentText& entry = table[exponent - kLowestExponent];
    unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    std::size_t length = 0;
    entry.text[length++] = 'e';
    entry.text[length++] = exponent < 0 ? '-' : '+';
    if (magnitude >= 100) {
      entry.text[length++] = static_cast<char>('0' + magnitude / 100);
      magnitude %= 100;
    }
    entry.text[length++] = static_cast<char>('0' + magnitude / 10);
    entry.text[length++] = static_cast<char>('0' + magnitude % 10);
    entry.length = static_cast<unsigned char>(length);
  }
  return table;
}();

// Writes the eight bytes of word at out, the lowest byte first.
inline void put_eight(char* out, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, 8);
  } else {
    for (int k = 0; k < 8; ++k) out[k] = static_cast<char>(word >> (8 * k));
  }
}

inline constexpr std::uint64_t kZeros = 0x3030303030303030u;  // "00000000"

// The two digit characters of each packed decimal byte, the high digit in
// the low byte (as they are written); bytes with a nibble above 9 never
// occur here.
inline constexpr std::array<std::uint16_t, 256> kPackedPairText = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    table[b] = static_cast<std::uint16_t>(('0' + (b >> 4)) | ('0' + (b & 15)) << 8);
  }
  return table;
}();

// The digit characters of word from place `from` (1 to 7) on, '0's after.
inline std::uint64_t digits_from(std::uint64_t word, int from) {
  return word >> (8 * from) | kZeros << (64 - 8 * from);
}

// Writes the digits in the "%g" layout for six significant digits, by the
// word where it can: up to kNumberRoom bytes are written, the text is the
// first 12 at most. The digits stay in a register: a word read back from
// memory at another offset than it was stored at would wait for the store.
[[gnu::always_inline]] inline char* write_general(const Rounded& r, char* out) {
  // The six digits as characters, the first in the lowest byte, '0's after:
  // three independent loads, where a loop over the digits is a chain.
  const std::uint64_t word = kPackedPairText[r.digits >> 16] |
                             std::uint64_t{kPackedPairText[(r.digits >> 8) & 0xFF]} << 16 |
                             std::uint64_t{kPackedPairText[r.digits & 0xFF]} << 32 |
                             (kZeros & 0xFFFF000000000000u);
  // Up to the last digit that is not 0.
  const int count = 6 - std::countr_zero(r.digits) / 4;
  const int exponent = r.exponent;

  if (exponent < -4 || exponent >= 6) {
    out[0] = static_cast<char>(word & 0xFF);
    out[1] = '.';
    put_eight(out + 2, digits_from(word, 1));
    out += count > 1 ? count + 1 : 1;  // "d" or "d.dd..."
    const ExponentText& e = kExponentText[exponent - kLowestExponent];
    std::memcpy(out, e.text, sizeof e.text);
    return out + e.length;
  }
  if (exponent >= 0) {
    const int whole = exponent + 1;  // digits before the point
    put_eight(out, word);
    if (count <= whole) return out + whole;
    out[whole] = '.';
    put_eight(out + whole + 1, digits_from(word, whole));
    return out + count + 1;
  }
  // "0." and -exponent - 1 zeros before the digits.
  std::memcpy(out, "0.000000", 8);
  put_eight(out + 1 - exponent, word);
  return out + 1 - exponent + count;
}

// The value of ten packed decimal digits, the first in the top nibble of
// 40 bits: the digits in pairs, the pairs in fours, then the rest.
inline std::uint64_t packed_value(std::uint64_t bcd) {
  constexpr std::uint64_t kLowNibbles = 0x0F0F0F0F0Fu;
  constexpr std::uint64_t kLowBytes = 0x00FF00FF00FFu;
  std::uint64_t v = (bcd & kLowNibbles) + (bcd >> 4 & kLowNibbles) * 10;  // bytes of 0 to 99
  v = (v & kLowBytes) + (v >> 8 & kLowBytes) * 100;  // 16-bit parts of 0 to 9999
  return (v & 0xFFFF) + (v >> 16 & 0xFFFF) * 10000 + (v >> 32) * 100000000;
}

// The ten digits of a field as one 40-bit value, d1 in the top nibble.
inline std::uint64_t packed_digits(const unsigned char* field) {
  std::uint64_t bcd = 0;
  for (int i = 1; i <= 5; ++i) bcd = bcd << 8 | field[i];
  return bcd;
}

// True iff a nibble of packed digits is above 9: adding 6 to every nibble
// starts a carry at such a nibble, and only there (the top one's goes to
// bit 40).
inline bool has_digit_above_nine(std::uint64_t bcd) {
  constexpr std::uint64_t kSixes = 0x66666666'66u;
  constexpr std::uint64_t kNibbleCarries = 0x111'1111'1110u;
  return (((bcd + kSixes) ^ bcd ^ kSixes) & kNibbleCarries) != 0;
}

// The rare cases, out of line: a field with a nibble above 9, and whether
// an exact half after the sixth digit rounds up, for the ten digits of a
// field (packed, as they stand in it) and its exponent byte; `odd`: whether
// the sixth digit is.
char* render_damaged_number(const unsigned char* field, char* out);
unsigned tie_rounds_up(std::uint64_t bcd, int exponent, bool odd);

}  // namespace number_detail

// Inline, as the renderer calls it for every decimal constant.
[[gnu::always_inline]] inline char* render_number(const unsigned char* field, char* out) {
  using namespace number_detail;
  const std::uint64_t bcd = packed_digits(field);
  if (has_digit_above_nine(bcd)) return render_damaged_number(field, out);
  if (bcd == 0) {
    *out++ = '0';
    return out;
  }

  // Shift leading zero digits out; the exponent follows the first digit left.
  const int exponent = static_cast<signed char>(field[0]);
  const int leading_zeros = (std::countl_zero(bcd) - 24) / 4;
  const std::uint64_t shifted = bcd << 4 * leading_zeros;
  Rounded r{static_cast<std::uint32_t>(shifted >> 16), exponent - leading_zeros};

  // The last four digits decide the rounding. The double lies within one part
  // in 10^16 of the decimal value, and a value of ten digits that is not
  // exactly half-way lies at least one part in 10^10 from it, so only an
  // exact half needs the double itself.
  const unsigned rest = static_cast<unsigned>(shifted & 0xFFFF);
  unsigned up = rest > 0x5000;  // half the constants: not a branch
  if (rest == 0x5000) up = tie_rounds_up(bcd, exponent, (r.digits & 1) != 0);
  round(r, up);
  return write_general(r, out);
}

}  // namespace pelmora
