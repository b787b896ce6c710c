#include "listing/number.h"

#include <array>
#include <bit>
#include <cstdint>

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

// Six significant digits, the first not '0', and the decimal exponent of the first.
struct Rounded {
  char digits[6];
  int exponent;
};

// Adds one unit in the sixth digit; 999999 becomes 100000 one place up.
void round_up(Rounded& r) {
  int k = 5;
  while (k >= 0 && r.digits[k] == '9') r.digits[k--] = '0';
  if (k < 0) {
    r.digits[0] = '1';
    ++r.exponent;
  } else {
    ++r.digits[k];
  }
}

// Writes the digits in the "%g" layout for six significant digits.
char* write_general(const Rounded& r, char* out) {
  const char* const digits = r.digits;
  const int exponent = r.exponent;
  int count = 6;
  while (count > 1 && digits[count - 1] == '0') --count;

  if (exponent >= -4 && exponent < 6) {
    if (exponent >= 0) {
      for (int k = 0; k <= exponent; ++k) *out++ = digits[k];
      if (count > exponent + 1) {
        *out++ = '.';
        for (int k = exponent + 1; k < count; ++k) *out++ = digits[k];
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      for (int k = exponent + 1; k < 0; ++k) *out++ = '0';
      for (int k = 0; k < count; ++k) *out++ = digits[k];
    }
    return out;
  }

  *out++ = digits[0];
  if (count > 1) {
    *out++ = '.';
    for (int k = 1; k < count; ++k) *out++ = digits[k];
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
  if (magnitude >= 100) {
    *out++ = static_cast<char>('0' + magnitude / 100);
    magnitude %= 100;
  }
  *out++ = static_cast<char>('0' + magnitude / 10);
  *out++ = static_cast<char>('0' + magnitude % 10);
  return out;
}

// At an exact half between two six-digit values, the double nearest to the
// value decides, and an exact tie goes to the even digit, as "%g" has it.
bool breaks_tie_upwards(const Digits& x, const Rounded& r) {
  std::uint64_t value = 0;
  for (unsigned char d : x.digit) value = value * 10 + d;
  const int side = nearest_double_side(value, x.exponent - 9);
  return side > 0 || (side == 0 && (r.digits[5] - '0') % 2 == 1);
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
  Rounded r;
  r.exponent = x.exponent + 1 - static_cast<int>(first);
  for (std::size_t k = 0; k < 6; ++k) {
    const std::size_t i = first + k;
    r.digits[k] = static_cast<char>('0' + (i < x.digit.size() ? x.digit[i] : 0));
  }
  const std::size_t rest = first + 6;
  if (rest < x.digit.size()) {
    bool beyond = false;
    for (std::size_t i = rest + 1; i < x.digit.size(); ++i) beyond |= x.digit[i] != 0;
    const unsigned char next = x.digit[rest];
    if (next > 5 || (next == 5 && (beyond || breaks_tie_upwards(x, r)))) round_up(r);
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
  Rounded r;
  r.exponent = static_cast<signed char>(field[0]) - leading_zeros;
  for (int k = 0; k < 6; ++k) r.digits[k] = static_cast<char>('0' + ((bcd >> (36 - 4 * k)) & 0x0F));

  // The last four digits decide the rounding. The double lies within one part
  // in 10^16 of the decimal value, and a value of ten digits that is not
  // exactly half-way lies at least one part in 10^10 from it, so only an
  // exact half needs the double itself.
  const unsigned rest = static_cast<unsigned>(bcd & 0xFFFF);
  if (rest > 0x5000 || (rest == 0x5000 && breaks_tie_upwards(read_digits(field), r))) round_up(r);
  return write_general(r, out);
}

}  // namespace pelmora
