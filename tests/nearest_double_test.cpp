#include "listing/nearest_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sanitized.h"

namespace pelmora {
namespace {

using namespace nearest_double_detail;

// The side by reading the number's text, apart from both ways of deciding:
// from_chars gives the nearest double, to_chars writes that double's exact
// decimal expansion (a double below 2^-150 has fewer than 800 digits after
// the first), which is compared with the text digit by digit.
int side_by_reading(std::uint64_t digits, int exponent) {
  char text[48];
  std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(digits), exponent);
  double value = 0;
  std::from_chars(text, text + std::strlen(text), value);
  char expansion[900];
  const std::to_chars_result end = std::to_chars(expansion, expansion + sizeof expansion, value,
                                                 std::chars_format::scientific, 800);
  EXPECT_EQ(end.ec, std::errc{});
  const char* const e = std::find(expansion, end.ptr, 'e');
  std::string nearest(expansion, 1);
  nearest.append(static_cast<const char*>(expansion + 2), e);
  int nearest_exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end.ptr, nearest_exponent);
  // The decimal exponent of each first digit decides, then the digits.
  std::string exact = std::to_string(digits);
  const int exact_exponent = static_cast<int>(exact.size()) - 1 + exponent;
  if (nearest_exponent != exact_exponent) return nearest_exponent > exact_exponent ? +1 : -1;
  exact.resize(std::max(exact.size(), nearest.size()), '0');
  nearest.resize(exact.size(), '0');
  return nearest == exact ? 0 : nearest > exact ? +1 : -1;
}

std::uint64_t power_of_five(int n) {
  std::uint64_t p = 1;
  while (n-- > 0) p *= 5;
  return p;
}

// Digits for each exponent that test every way a value can lie: ties of a
// field between two six-digit values (also shifted by leading zeros, and the
// eleven digits of a carry), values that are doubles, values exactly half-way
// between two doubles with each last kept bit and their neighbours, and
// random digits.
std::vector<std::uint64_t> digits_for(int exponent, std::mt19937_64& random) {
  std::vector<std::uint64_t> d = {1,           5,           1234565000,  1234575000, 1000005000,
                                  9999995000,  9999999500,  123456500,   12345650,   1234565,
                                  10000005000, 16666665000, 999999999999};
  if (exponent < 0 && -exponent <= 17) {
    // Multiples of 5^n: the value is k x 2^-n, a double.
    const std::uint64_t p = power_of_five(-exponent);
    for (std::uint64_t k : {1u, 3u, 1024u, 999u}) {
      if (p * k < 1000000000000u) d.push_back(p * k);
    }
  }
  if (exponent >= 0 && exponent <= 23) {
    // Odd w with w x 5^q of 54 bits: half-way between the two doubles of
    // 53 bits around it; w and w + 2 differ in the last kept bit.
    const std::uint64_t p = power_of_five(exponent);
    const std::uint64_t w = ((std::uint64_t{1} << 53) + p - 1) / p | 1;
    for (std::uint64_t k : {w - 1, w, w + 1, w + 2, w + 3}) {
      if (k > 0 && k < 1000000000000u) d.push_back(k);
    }
  }
  for (int i = 0; i < 4; ++i) {
    d.push_back(1 + random() % 999999999999u);
    d.push_back((10 * (100000 + random() % 900000) + 5) * 1000);
  }
  return d;
}

TEST(NearestDouble, AgreesWithReadingTheTextOnEveryExponent) {
  std::mt19937_64 random(21);
  int undecided = 0;
  for (int exponent = -150; exponent <= 150; ++exponent) {
    for (std::uint64_t digits : digits_for(exponent, random)) {
      const int expected = side_by_reading(digits, exponent);
      ASSERT_EQ(exact_side(digits, exponent), expected) << digits << "e" << exponent;
      const int fast = fast_side(digits, exponent);
      if (fast == kUndecided) {
        ++undecided;
      } else {
        ASSERT_EQ(fast, expected) << digits << "e" << exponent;
      }
      ASSERT_EQ(nearest_double_side(digits, exponent), expected) << digits << "e" << exponent;
    }
  }
#if defined(__SIZEOF_INT128__)
  // The approximation is off by less than 2^-73 of a unit, and these values
  // are either exact in it or much farther from a half-way point.
  EXPECT_EQ(undecided, 0);
#endif
}

// The ties nearest to a half-way point and to a double, for each field
// exponent, among all 3.6 million a field can hold under it: the hardest
// cases for the approximation, found by bench/tie_decisions --table. Digits
// x 10^(index - 128 - 9); 0 where the approximation is exact (exponents 0 to
// 55) or every tie is a double.
constexpr std::uint64_t kNearestToHalfWay[256] = {
    639238500,  63923850,   6392385,    45799650,   3908175000, 390817500,  39081750,   3908175,
    20320450,   2032045,    8002555000, 800255500,  80025550,   8002555,    714865500,  71486550,
    7148655,    7782455000, 778245500,  77824550,   7782455,    305039500,  30503950,   3050395,
    43137350,   8027155000, 802715500,  80271550,   8027155,    43279150,   4327915,    2062155000,
    7479295000, 747929500,  74792950,   7479295,    2031095000, 203109500,  8046945000, 804694500,
    80469450,   8046945,    976901500,  3038315000, 303831500,  30383150,   3038315,    9751205000,
    975120500,  97512050,   9751205,    6079875000, 2060195000, 206019500,  5453785000, 545378500,
    54537850,   5453785,    6282825000, 628282500,  62828250,   6282825,    1256565,    390154500,
    4631235000, 6449785000, 3287935000, 328793500,  32879350,   3287935,    360171500,  36017150,
    3601715,    3213635,    3274195000, 327419500,  32741950,   3274195,    4759105000, 475910500,
    47591050,   4759105,    761880500,  76188050,   2655675000, 265567500,  26556750,   2655675,
    7988365000, 798836500,  79883650,   7988365,    76244150,   2546815000, 254681500,  5921965000,
    592196500,  59219650,   5921965,    973081500,  97308150,   9730815,    4222235000, 422223500,
    42222350,   4222235,    9531045,    9710605000, 3045095000, 304509500,  4603285000, 460328500,
    46032850,   4603285,    3400065000, 5216095000, 521609500,  6035305000, 603530500,  3604595000,
    360459500,  36045950,   3604595,    314851500,  31485150,   3148515,    42872850,   4287285,
    3477265,    5552495,    9966835,    1998085,    6397485,    1279985,    8191895,    1638395,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          88951250,   8895125,    8017025000, 801702500,  80170250,   8017025,    1603405,
    316481500,  31648150,   3164815,    7431065000, 743106500,  74310650,   3406215000, 340621500,
    7309225000, 730922500,  73092250,   7309225,    1461845,    3772375,    2740285000, 5922575000,
    592257500,  59225750,   5922575,    1184515,    6749985,    3530905000, 353090500,  35309050,
    3530905,    51274850,   5127485,    5589285,    6227925000, 622792500,  2101795000, 210179500,
    21017950,   2101795,    756384500,  75638450,   7563845,    68248350,   6824835,    4104985000,
    410498500,  41049850,   4104985,    333862500,  33386250,   3338625,    3999335000, 399933500,
    39993350,   3999335,    58245550,   5824555,    327992500,  8841035000, 884103500,  88410350,
};
constexpr std::uint64_t kNearestToADouble[256] = {
    7633275000, 763327500,  76332750,   7633275,    1526655,    8599015000, 4221035000, 422103500,
    7221195000, 8002555000, 800255500,  80025550,   8002555,    3930125000, 393012500,  39301250,
    3930125,    7401825000, 740182500,  3409055000, 340905500,  4700945000, 4700945000, 470094500,
    47009450,   4700945,    25064450,   2506445,    24092350,   2409235,    7479295000, 747929500,
    74792950,   7479295,    7479295,    386461500,  38646150,   3864615,    5302985,    4236375000,
    423637500,  42363750,   9114945000, 911494500,  5745795000, 574579500,  57457950,   5745795,
    9813095,    3305415,    3305415,    2060195000, 206019500,  4492145000, 449214500,  44921450,
    4492145,    205347500,  20534750,   2053475,    20942750,   2094275,    5476865000, 8268335000,
    6449785000, 644978500,  64497850,   6449785,    4248515000, 4248515000, 424851500,  42485150,
    4248515,    3274195000, 327419500,  32741950,   3274195,    615783500,  61578350,   6551305000,
    655130500,  7451315000, 745131500,  74513150,   7451315,    79670250,   7967025,    1593405,
    502228500,  7624415000, 762441500,  76244150,   7624415,    5130725000, 513072500,  51307250,
    5130725,    9730815000, 3243605000, 324360500,  32436050,   3243605,    5759125,    1151825,
    7792525000, 779252500,  77925250,   7792525,    1558505,    1558505,    54587050,   5458705,
    4815095000, 481509500,  48150950,   4815095,    6035305000, 603530500,  60353050,   6035305,
    2599135000, 5247525000, 524752500,  52475250,   5247525,    1049505,    73835150,   7383515,
    4143435,    6026865,    4966835,    7969055,    6398095,    5119255,    8191915,    6553585,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          805308500,  80530850,   8053085,    5206645,    4327425000, 432742500,  43274250,
    4327425,    3045965000, 9137895000, 913789500,  5677025000, 5677025000, 567702500,  56770250,
    5677025,    1135405,    71671150,   7167115,    8751115000, 875111500,  87511150,   8751115,
    76905950,   7690595,    3530905000, 3530905000, 353090500,  35309050,   3530905,    3530905,
    51274850,   5127485,    909982500,  5526635000, 552663500,  55266350,   7862885000, 786288500,
    78628850,   7862885,    27870950,   6193195000, 619319500,  61931950,   6193195,    6193195,
    9088115000, 908811500,  90881150,   9088115,    9088115,    9088115,    416801500,  5801485000,
    580148500,  3485505000, 3485505000, 348550500,  6315025000, 3789015000, 378901500,  37890150,
};

TEST(NearestDouble, AgreesOnTheTiesNearestToHalfWayPointsAndDoubles) {
  for (const std::uint64_t* table : {kNearestToHalfWay, kNearestToADouble}) {
    for (int i = 0; i < 256; ++i) {
      const std::uint64_t digits = table[i];
      if (digits == 0) continue;
      const int exponent = i - 128 - 9;
      const int expected = side_by_reading(digits, exponent);
      ASSERT_NE(expected, 0) << digits << "e" << exponent;
      ASSERT_EQ(exact_side(digits, exponent), expected) << digits << "e" << exponent;
#if defined(__SIZEOF_INT128__)
      ASSERT_EQ(fast_side(digits, exponent), expected) << digits << "e" << exponent;
#endif
    }
  }
}

// Millions of values against the exact path, on several threads, as the
// exact path takes microseconds. Fewer under a sanitizer, which slows it
// down tenfold.
TEST(NearestDouble, RandomRunAgreesWithTheExactPath) {
#ifdef PELMORA_SANITIZED
  constexpr std::uint64_t kValues = 1u << 17;
#else
  constexpr std::uint64_t kValues = 1u << 22;
#endif
  static constexpr std::uint64_t kScales[] = {1000, 100, 10, 1};
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::atomic<std::uint64_t> undecided{0};
  std::vector<std::string> first_wrong(threads);
  std::vector<std::thread> runs;
  for (unsigned t = 0; t < threads; ++t) {
    runs.emplace_back([&, t] {
      std::mt19937_64 random(2100 + t);
      std::uint64_t mine = 0;
      for (std::uint64_t i = t; i < kValues; i += threads) {
        const int exponent = static_cast<int>(random() % 301) - 150;
        std::uint64_t digits = 0;
        switch (i % 4) {
          case 0:  // any digits
            digits = 1 + random() % 999999999999u;
            break;
          case 1:  // a field's ten
            digits = 1000000000 + random() % 9000000000u;
            break;
          case 2:  // a tie, shifted by 0 to 3 leading zeros
            digits = (10 * (100000 + random() % 900000) + 5) * kScales[random() % 4];
            break;
          default:  // few digits
            digits = 1 + random() % 100000;
            break;
        }
        const int fast = fast_side(digits, exponent);
        if (fast == kUndecided) {
          ++mine;
          continue;
        }
        if (fast != exact_side(digits, exponent) && first_wrong[t].empty()) {
          first_wrong[t] = std::to_string(digits) + "e" + std::to_string(exponent);
        }
      }
      undecided += mine;
    });
  }
  for (std::thread& t : runs) t.join();
  for (const std::string& wrong : first_wrong) EXPECT_EQ(wrong, "") << "fast and exact differ";
#if defined(__SIZEOF_INT128__)
  EXPECT_EQ(undecided.load(), 0u);
#endif
}

// The exact path's steps, each against a plain computation: a fault in one
// can hide behind a rounding that does not change the side.
TEST(NearestDouble, ExactPathPowersOfFiveAreExact) {
  std::vector<std::uint32_t> power{1};  // 5^count, least significant word first
  std::uint64_t low = 1;                // 5^count mod 2^64
  for (int count = 0; count <= 150; ++count) {
    int bits = 32 * static_cast<int>(power.size());
    while ((power.back() >> ((bits - 1) % 32) & 1) == 0) --bits;
    const PowerOfFive got = nearest_double_detail::power_of_five(count);
    EXPECT_EQ(got.bit_length, bits) << "5^" << count;
    EXPECT_EQ(got.low, low) << "5^" << count;
    std::uint64_t carry = 0;
    for (std::uint32_t& word : power) {
      carry += std::uint64_t{word} * 5;
      word = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry != 0) power.push_back(static_cast<std::uint32_t>(carry));
    low *= 5;
  }
}

#if defined(__SIZEOF_INT128__)
TEST(NearestDouble, ExactPathQuotientsAreExact) {
  __extension__ typedef unsigned __int128 U128;
  std::mt19937_64 random(41);
  for (int count = 1; count <= 12; ++count) {
    std::uint64_t five = 1;
    for (int i = 0; i < count; ++i) five *= 5;
    for (int i = 0; i < 2000; ++i) {
      std::uint64_t digits = 1 + random() % 999'999'999'999u;
      if (i < 3) digits = i == 0 ? 1 : i == 1 ? five : 999'999'999'999u;
      const ScaledQuotient got = scaled_quotient(digits, count);
      ASSERT_LE(got.shift, 127 - 40) << digits << " / 5^" << count;
      const U128 scaled = U128{digits} << got.shift;
      EXPECT_EQ(got.quotient, static_cast<std::uint64_t>(scaled / five))
          << digits << " / 5^" << count;
      EXPECT_EQ(got.remainder, scaled % five != 0) << digits << " / 5^" << count;
      EXPECT_GE(64 - std::countl_zero(got.quotient), 56) << digits << " / 5^" << count;
    }
  }
}
#endif

}  // namespace
}  // namespace pelmora
