#include "listing/number.h"

#include <gtest/gtest.h>

#include <cstdio>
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

std::string fast(const Field& f) {
  char text[kMaxNumberText];
  return std::string(text, render_number(f.data(), text));
}

std::string exact(const Field& f) {
  char text[kMaxNumberText];
  return std::string(text, render_number_exact(f.data(), text));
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
  double value = 0;
  std::sscanf(number_text, "%lf", &value);
  char listing[32];
  std::snprintf(listing, sizeof listing, "%g", value);
  return listing;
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
    EXPECT_EQ(fast(c.field), c.listing) << "field " << show(c.field);
    EXPECT_EQ(exact(c.field), c.listing) << "field " << show(c.field);
  }
}

TEST(RenderNumber, ExactMethodMatchesTheFormattedDouble) {
  std::mt19937 random(20261220);
  for (int i = 0; i < 20000; ++i) {
    Field f;
    f[0] = static_cast<unsigned char>(random());
    for (std::size_t k = 1; k < f.size(); ++k) {
      f[k] = static_cast<unsigned char>((random() % 10) << 4 | (random() % 10));
    }
    ASSERT_EQ(exact(f), by_definition(f)) << "field " << show(f);
  }
}

TEST(RenderNumber, FastPathMatchesTheExactMethod) {
  std::mt19937 random(1120);
  auto digit_pair = [&random](unsigned limit) {
    return static_cast<unsigned char>((random() % limit) << 4 | (random() % limit));
  };
  for (int i = 0; i < 300000; ++i) {
    Field f;
    f[0] = static_cast<unsigned char>(random());
    const int shape = i % 4;
    for (std::size_t k = 1; k < f.size(); ++k) f[k] = digit_pair(shape == 3 ? 16 : 10);
    if (shape == 1) {  // an exact half after six significant digits
      f[4] = static_cast<unsigned char>((f[4] & 0xF0) | 5);
      f[5] = 0;
    } else if (shape == 2) {  // runs of nines and zeros carry and round
      const unsigned char fill = (random() & 1) ? 0x99 : 0x00;
      for (std::size_t k = 1 + random() % 5; k < f.size(); ++k) f[k] = fill;
    }
    ASSERT_EQ(fast(f), exact(f)) << "field " << show(f);
  }
}

}  // namespace
}  // namespace pelmora
