#include "listing/number.h"

#include <array>
#include <charconv>
#include <system_error>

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

// Writes significand (six digits, 100000 to 999999) x 10^(exponent - 5) in
// the "%g" layout for six significant digits.
char* write_general(unsigned significand, int exponent, char* out) {
  char digits[6];
  for (int k = 5; k >= 0; --k) {
    digits[k] = static_cast<char>('0' + significand % 10);
    significand /= 10;
  }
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

}  // namespace

char* render_number_exact(const unsigned char* field, char* out) {
  const Digits x = read_digits(field);
  // The eleven places as an integer, times 10^(exponent - 9).
  char text[32];
  char* end = text;
  for (unsigned char d : x.digit) *end++ = static_cast<char>('0' + d);
  *end++ = 'e';
  end = std::to_chars(end, text + sizeof text, x.exponent - 9).ptr;
  double value = 0;
  std::from_chars(text, end, value);
  return std::to_chars(out, out + kMaxNumberText, value, std::chars_format::general, 6).ptr;
}

char* render_number(const unsigned char* field, char* out) {
  const Digits x = read_digits(field);
  std::size_t first = 0;
  while (first < x.digit.size() && x.digit[first] == 0) ++first;
  if (first == x.digit.size()) {
    *out++ = '0';
    return out;
  }

  int exponent = x.exponent + 1 - static_cast<int>(first);
  unsigned significand = 0;
  for (std::size_t i = first; i < first + 6; ++i) {
    significand = significand * 10 + (i < x.digit.size() ? x.digit[i] : 0);
  }
  // Round by the places after the sixth significant digit. The double lies
  // within one part in 10^16 of the decimal value, and a decimal value of ten
  // digits that is not exactly half-way lies at least one part in 10^10 from
  // it, so only an exact half needs the double itself.
  const std::size_t rest = first + 6;
  if (rest < x.digit.size()) {
    bool beyond = false;
    for (std::size_t i = rest + 1; i < x.digit.size(); ++i) beyond |= x.digit[i] != 0;
    const unsigned char next = x.digit[rest];
    if (next == 5 && !beyond) return render_number_exact(field, out);
    if (next > 5 || (next == 5 && beyond)) ++significand;
  }
  if (significand == 1000000) {
    significand = 100000;
    ++exponent;
  }
  return write_general(significand, exponent, out);
}

}  // namespace pelmora
