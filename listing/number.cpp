#include "listing/number.h"

#include <array>
#include <cstdint>

#include "listing/nearest_double.h"

namespace pelmora::number_detail {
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

// At an exact half between two six-digit values, the double nearest to the
// value decides, and an exact tie goes to the even digit, as "%g" has it.
bool breaks_tie_upwards(const Digits& x, const Rounded& r) {
  std::uint64_t value = 0;
  for (unsigned char d : x.digit) value = value * 10 + d;
  const int side = nearest_double_side(value, x.exponent - 9);
  return side > 0 || (side == 0 && (r.digits & 1) == 1);
}

}  // namespace

unsigned tie_rounds_up(std::uint64_t bcd, int exponent, bool odd) {
  const int side = nearest_double_side(packed_value(bcd), exponent - 9);
  return side > 0 || (side == 0 && odd);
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

}  // namespace pelmora::number_detail
