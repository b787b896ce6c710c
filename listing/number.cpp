#include "listing/number.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "listing/nearest_double.h"

namespace pelmora {
namespace {

// The field's value as eleven decimal places: digit[i] stands for
// 10^(exponent + 1 - i). digit[0] is the place before d1; only a nibble
// above 9 can carry into it.
struct Digits {
  std::array<unsigned char, 11> digit;
  int exponent;
};

Digits read_digits(const unsigned char* field) {
  Digits x;
  x.exponent = static_cast<signed char>(field[0]);
  unsigned carry = 0;
  for (int i = 10; i >= 1; --i) {
    const unsigned char pair = field[1 + (i - 1) / 2];
    const unsigned nibble = (i % 2 == 1) ? pair >> 4 : pair & 0x0F;
    const unsigned value = nibble + carry;
    x.digit[i] = static_cast<unsigned char>(value % 10);
    carry = value / 10;
  }
  x.digit[0] = static_cast<unsigned char>(carry);
  return x;
}

// Six significant digits as packed decimal, the first (not 0) in the top
// nibble of 24 bits, and the decimal exponent of the first.
struct Rounded {
  std::uint32_t digits;
  int exponent;
};

// Adds `up` (0 or 1) in the sixth digit, in packed decimal, without a branch
// on whether it is added; 999999 becomes 100000 one place up.
void round(Rounded& r, unsigned up) {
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
constexpr int kLowestExponent = -137;
constexpr std::array<ExponentText, 128 - kLowestExponent + 1> kExponentText = [] {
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

// Writes the digits in the "%g" layout for six significant digits, by the
// word where it can: up to kNumberRoom bytes are written, the text is the
// first 12 at most.
char* write_general(const Rounded& r, char* out) {
  // The six digits as characters, the first in the lowest byte, '0's after.
  std::uint64_t word = 0x3030303030303030u;
  for (int k = 0; k < 6; ++k) word |= std::uint64_t{(r.digits >> (20 - 4 * k)) & 0xFu} << (8 * k);
  char digits[16];
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(digits, &word, 8);
  } else {
    for (int k = 0; k < 8; ++k) digits[k] = static_cast<char>(word >> (8 * k));
  }
  std::memcpy(digits + 8, "00000000", 8);
  // Up to the last digit that is not 0.
  const int count = 6 - std::countr_zero(r.digits) / 4;
  const int exponent = r.exponent;

  if (exponent < -4 || exponent >= 6) {
    out[0] = digits[0];
    out[1] = '.';
    std::memcpy(out + 2, digits + 1, 8);
    out += count > 1 ? count + 1 : 1;  // "d" or "d.dd..."
    const ExponentText& e = kExponentText[exponent - kLowestExponent];
    std::memcpy(out, e.text, sizeof e.text);
    return out + e.length;
  }
  if (exponent >= 0) {
    const int whole = exponent + 1;  // digits before the point
    std::memcpy(out, digits, 8);
    if (count <= whole) return out + whole;
    out[whole] = '.';
    std::memcpy(out + whole + 1, digits + whole, 8);
    return out + count + 1;
  }
  // "0." and -exponent - 1 zeros before the digits.
  std::memcpy(out, "0.000000", 8);
  std::memcpy(out + 1 - exponent, digits, 8);
  return out + 1 - exponent + count;
}

// At an exact half between two six-digit values, the double nearest to the
// value decides, and an exact tie goes to the even digit, as "%g" has it.
bool breaks_tie_upwards(const Digits& x, const Rounded& r) {
  std::uint64_t value = 0;
  for (unsigned char d : x.digit) value = value * 10 + d;
  const int side = nearest_double_side(value, x.exponent - 9);
  return side > 0 || (side == 0 && (r.digits & 1) == 1);
}

// The general method, for fields with a nibble above 9.
char* render_damaged_number(const unsigned char* field, char* out) {
  const Digits x = read_digits(field);
  std::size_t first = 0;
  while (first < x.digit.size() && x.digit[first] == 0) ++first;
  if (first == x.digit.size()) {
    *out++ = '0';
    return out;
  }
  Rounded r{0, x.exponent + 1 - static_cast<int>(first)};
  for (std::size_t k = 0; k < 6; ++k) {
    const std::size_t i = first + k;
    r.digits = r.digits << 4 | (i < x.digit.size() ? x.digit[i] : 0u);
  }
  const std::size_t rest = first + 6;
  if (rest < x.digit.size()) {
    bool beyond = false;
    for (std::size_t i = rest + 1; i < x.digit.size(); ++i) beyond |= x.digit[i] != 0;
    const unsigned char next = x.digit[rest];
    round(r, next > 5 || (next == 5 && (beyond || breaks_tie_upwards(x, r))));
  }
  return write_general(r, out);
}

}  // namespace

char* render_number(const unsigned char* field, char* out) {
  // The ten digits as one 40-bit value, d1 in the top nibble.
  std::uint64_t bcd = 0;
  for (int i = 1; i <= 5; ++i) bcd = bcd << 8 | field[i];
  // A nibble above 9 carries when 6 is added to it (and only then, as a
  // carry can only start at such a nibble).
  constexpr std::uint64_t kSixes = 0x66666666'66u;
  constexpr std::uint64_t kNibbleCarries = 0x111'1111'1110u;
  if ((((bcd + kSixes) ^ bcd ^ kSixes) & kNibbleCarries) != 0)
    return render_damaged_number(field, out);
  if (bcd == 0) {
    *out++ = '0';
    return out;
  }

  // Shift leading zero digits out; the exponent follows the first digit left.
  const int leading_zeros = (std::countl_zero(bcd) - 24) / 4;
  bcd <<= 4 * leading_zeros;
  Rounded r{static_cast<std::uint32_t>(bcd >> 16),
            static_cast<signed char>(field[0]) - leading_zeros};

  // The last four digits decide the rounding. The double lies within one part
  // in 10^16 of the decimal value, and a value of ten digits that is not
  // exactly half-way lies at least one part in 10^10 from it, so only an
  // exact half needs the double itself.
  const unsigned rest = static_cast<unsigned>(bcd & 0xFFFF);
  round(r, rest > 0x5000 || (rest == 0x5000 && breaks_tie_upwards(read_digits(field), r)));
  return write_general(r, out);
}

}  // namespace pelmora
