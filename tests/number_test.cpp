#include "listing/number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace pelmora {
namespace {

using Field = std::array<unsigned char, kDecimalFieldSize>;

std::string show(const Field& f) {
  char text[32];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X", f[0], f[1], f[2], f[3], f[4],
                f[5]);
  return text;
}

std::string rendered(const Field& f) {
  char text[kNumberRoom];
  const char* const end = render_number(f.data(), text);
  EXPECT_LE(end - text, static_cast<std::ptrdiff_t>(kMaxNumberText)) << show(f);
  return std::string(static_cast<const char*>(text), end);
}

// "%g" of the double that "%lf" reads from a number text. from_chars reads
// it as an exact "%lf" does; not every C library's sscanf rounds exactly.
std::string formatted(const char* number_text) {
  double value = 0;
  std::from_chars(number_text, number_text + std::strlen(number_text), value);
  char listing[32];
  std::snprintf(listing, sizeof listing, "%g", value);
  return listing;
}

// The same for any nibbles: each counts with its own value in its place and
// carries into the place before it, which the number text then holds.
std::string by_carried_value(const Field& f) {
  unsigned long long places = 0;
  for (std::size_t k = 1; k < f.size(); ++k) places = places * 100 + (f[k] >> 4) * 10 + (f[k] & 15);
  char number_text[48];
  std::snprintf(number_text, sizeof number_text, "%llue%d", places,
                static_cast<signed char>(f[0]) - 9);
  return formatted(number_text);
}

// The definition itself: the number text "d.dddddddddE+e" read with "%lf"
// and written with "%g". Valid only for fields whose nibbles are digits.
std::string by_definition(const Field& f) {
  char mantissa[12];
  std::snprintf(mantissa, sizeof mantissa, "%X.%X%02X%02X%02X%02X", f[1] >> 4, f[1] & 15, f[2],
                f[3], f[4], f[5]);
  char number_text[32];
  if (f[0] & 0x80) {
    std::snprintf(number_text, sizeof number_text, "%sE-%d", mantissa, 256 - f[0]);
  } else {
    std::snprintf(number_text, sizeof number_text, "%sE+%d", mantissa, f[0]);
  }
  return formatted(number_text);
}

struct NumberCase {
  Field field;
  const char* listing;
};

TEST(RenderNumber, TableOfFields) {
  static const NumberCase cases[] = {
      // Notation by the exponent of 1.234567890
      {{0x00, 0x12, 0x34, 0x56, 0x78, 0x90}, "1.23457"},
      {{0x03, 0x12, 0x34, 0x56, 0x78, 0x90}, "1234.57"},
      {{0x05, 0x12, 0x34, 0x56, 0x78, 0x90}, "123457"},
      {{0x06, 0x12, 0x34, 0x56, 0x78, 0x90}, "1.23457e+06"},
      {{0xFC, 0x12, 0x34, 0x56, 0x78, 0x90}, "0.000123457"},
      {{0xFB, 0x12, 0x34, 0x56, 0x78, 0x90}, "1.23457e-05"},
      {{0x7F, 0x12, 0x34, 0x56, 0x78, 0x90}, "1.23457e+127"},
      {{0x80, 0x12, 0x34, 0x56, 0x78, 0x90}, "1.23457e-128"},
      // Trailing zeros and a bare point go
      {{0x02, 0x10, 0x00, 0x00, 0x00, 0x00}, "100"},
      {{0x00, 0x10, 0x00, 0x00, 0x00, 0x00}, "1"},
      {{0xFF, 0x50, 0x00, 0x00, 0x00, 0x00}, "0.5"},
      {{0x09, 0x25, 0x00, 0x00, 0x00, 0x00}, "2.5e+09"},
      // Exact halves: the double decides, ties go to the even digit
      {{0x05, 0x12, 0x34, 0x56, 0x50, 0x00}, "123456"},
      {{0x05, 0x12, 0x34, 0x57, 0x50, 0x00}, "123458"},
      {{0x04, 0x12, 0x34, 0x52, 0x50, 0x00}, "12345.2"},
      {{0x00, 0x12, 0x34, 0x56, 0x50, 0x00}, "1.23456"},
      {{0x00, 0x99, 0x99, 0x99, 0x50, 0x00}, "10"},
      // Exact halves that are half-way between two doubles too (1500005 x
      // 5^14 is odd and of 54 bits): reading takes the even double, below
      // here and above in the next
      {{0x14, 0x15, 0x00, 0x00, 0x50, 0x00}, "1.5e+20"},
      {{0x14, 0x15, 0x00, 0x01, 0x50, 0x00}, "1.50002e+20"},
      // Just beside a half, the ten digits decide
      {{0x00, 0x12, 0x34, 0x56, 0x50, 0x01}, "1.23457"},
      {{0x00, 0x12, 0x34, 0x56, 0x49, 0x99}, "1.23456"},
      // Carries, into the other notation too
      {{0x06, 0x10, 0x00, 0x00, 0x00, 0x00}, "1e+06"},
      {{0x05, 0x99, 0x99, 0x99, 0x50, 0x00}, "1e+06"},
      {{0xFF, 0x99, 0x99, 0x99, 0x99, 0x99}, "1"},
      {{0xFB, 0x99, 0x99, 0x99, 0x50, 0x00}, "0.0001"},
      {{0x7F, 0x99, 0x99, 0x99, 0x99, 0x99}, "1e+128"},
      // Leading zero digits shift the significant ones
      {{0x00, 0x01, 0x23, 0x45, 0x67, 0x89}, "0.123457"},
      {{0x80, 0x00, 0x00, 0x00, 0x00, 0x01}, "1e-137"},
      // An all-zero mantissa is 0 whatever the exponent
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0"},
      {{0x7F, 0x00, 0x00, 0x00, 0x00, 0x00}, "0"},
      {{0x80, 0x00, 0x00, 0x00, 0x00, 0x00}, "0"},
      // Nibbles above 9 count with their value in their place
      {{0x00, 0x1A, 0x00, 0x00, 0x00, 0x00}, "2"},
      {{0x00, 0xA0, 0x00, 0x00, 0x00, 0x00}, "10"},
      {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "16.6667"},
      {{0x7F, 0xF0, 0x00, 0x00, 0x00, 0x00}, "1.5e+128"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(rendered(c.field), c.listing) << "field " << show(c.field);
  }
}

TEST(RenderNumber, MatchesTheDefinitionOnGeneratedFields) {
  std::mt19937 random(1120);
  auto digit_pair = [&random](unsigned limit) {
    return static_cast<unsigned char>((random() % limit) << 4 | (random() % limit));
  };
  for (int i = 0; i < 400000; ++i) {
    Field f;
    f[0] = static_cast<unsigned char>(random());
    const int shape = i % 5;
    for (std::size_t k = 1; k < f.size(); ++k) f[k] = digit_pair(shape == 4 ? 16 : 10);
    if (shape == 1 || shape == 2) {
      // An exact half after the sixth significant digit, which the double
      // nearest to it decides; shape 2 shifts the digits by leading zeros.
      const std::size_t zeros = shape == 2 ? 1 + random() % 3 : 0;
      std::uint64_t bcd = 0;
      for (std::size_t k = 1; k < f.size(); ++k) bcd = bcd << 8 | f[k];
      bcd = (bcd | 0x10000000000u) >> (4 * (4 + zeros)) << 16 | 0x5000;
      bcd >>= 4 * zeros;
      for (std::size_t k = 5; k >= 1; --k, bcd >>= 8) f[k] = static_cast<unsigned char>(bcd);
    } else if (shape == 3) {  // runs of nines and zeros carry and round
      const unsigned char fill = (random() & 1) ? 0x99 : 0x00;
      for (std::size_t k = 1 + random() % 5; k < f.size(); ++k) f[k] = fill;
    }
    if (shape == 4) {
      ASSERT_EQ(rendered(f), by_carried_value(f)) << "field " << show(f);
    } else {
      ASSERT_EQ(rendered(f), by_definition(f)) << "field " << show(f);
    }
  }
}

}  // namespace
}  // namespace pelmora
