// tie_decisions: how often the constant-time decision of an exact tie leaves
// it to the wide-integer path.
//
//   tie_decisions             every tie a decimal field can hold
//   tie_decisions --table     the same, and prints for each field exponent
//                             the tie nearest to a half-way point between
//                             two doubles and the one nearest to a double
//                             (0 where the approximation is exact or every
//                             tie is a double), as the tables of
//                             tests/nearest_double_test.cpp
//   tie_decisions --check     the same, and compares every decision with the
//                             exact path (minutes, on all CPUs)
//   tie_decisions IMAGE...    the ties among the decimal constants of images
//
// A tie is a field whose seventh significant digit is 5 and whose later ones
// are 0, so that the nearest double decides how "%g" rounds it. Every tie of
// a field that holds only digits: six digits, the 5, then up to three zeros
// (fewer where leading zeros shift the digits), under each of the 256
// exponents. Each is decided as the renderer asks it: the ten digits as one
// number and the field's exponent less 9.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "listing/nearest_double.h"
#include "pelmora/pelmora.h"

namespace {

using namespace pelmora::nearest_double_detail;

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 U128;

struct Nearest {
  U128 distance = ~U128{0};
  std::uint64_t digits = 0;
};

struct ExponentCount {
  std::uint64_t ties = 0;
  std::uint64_t undecided = 0;
  std::uint64_t doubles = 0;  // exactly a double
  std::uint64_t wrong = 0;    // not the exact path's side (--check)
  Nearest half;               // the inexact tie nearest to a half-way point
  Nearest whole;              // the inexact tie nearest to a double
};

void keep(Nearest& n, U128 distance, std::uint64_t digits) {
  if (distance < n.distance || (distance == n.distance && digits < n.digits))
    n = {distance, digits};
}

ExponentCount count_exponent(int field_exponent, bool check) {
  ExponentCount c;
  constexpr U128 kHalf = U128{1} << 127;
  for (std::uint64_t scale : {1000u, 100u, 10u, 1u}) {  // 0 to 3 leading zeros
    for (std::uint64_t six = 100000; six < 1000000; ++six) {
      const std::uint64_t digits = (10 * six + 5) * scale;
      const int exponent = field_exponent - 9;
      const int side = fast_side(digits, exponent);
      ++c.ties;
      if (check && side != kUndecided && side != exact_side(digits, exponent)) {
        if (c.wrong++ == 0) {
          std::printf("wrong: %llue%d\n", static_cast<unsigned long long>(digits), exponent);
        }
      }
      if (side == kUndecided) {
        ++c.undecided;
        continue;
      }
      if (side == 0) {
        ++c.doubles;
        continue;
      }
      const DroppedBits bits = dropped_bits(digits, exponent);
      if (bits.exact) continue;
      const U128 fraction = U128{bits.high} << 64 | bits.low;
      keep(c.half, fraction > kHalf ? fraction - kHalf : kHalf - fraction, digits);
      keep(c.whole, std::min(fraction, ~fraction + 1), digits);
    }
  }
  return c;
}

// log2 of a distance in units of the last bit of a double.
double units_log2(U128 distance) {
  double d = 0;
  for (int k = 127; k >= 0; --k) d = d * 2 + static_cast<double>((distance >> k) & 1);
  return distance == 0 ? -128 : __builtin_log2(d) - 128;
}

void print_table(const char* name, const std::vector<ExponentCount>& counts, bool half) {
  std::printf("const std::uint64_t %s[256] = {\n", name);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    std::printf(
        "%s%llu,", i % 8 == 0 ? "    " : " ",
        static_cast<unsigned long long>(half ? counts[i].half.digits : counts[i].whole.digits));
    if (i % 8 == 7) std::printf("\n");
  }
  std::printf("};\n");
}

int every_tie(bool table, bool check) {
  std::vector<ExponentCount> counts(256);
  std::vector<std::thread> threads;
  const unsigned n = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < n; ++t) {
    threads.emplace_back([&counts, t, n, check] {
      for (unsigned e = t; e < 256; e += n) {
        counts[e] = count_exponent(static_cast<int>(e) - 128, check);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ExponentCount all;
  double half_log2 = 0;
  double whole_log2 = 0;
  int half_at = 0;
  int whole_at = 0;
  for (int e = -128; e <= 127; ++e) {
    const ExponentCount& c = counts[static_cast<std::size_t>(e + 128)];
    all.ties += c.ties;
    all.undecided += c.undecided;
    all.doubles += c.doubles;
    all.wrong += c.wrong;
    if (c.half.distance < all.half.distance) {
      all.half = c.half;
      half_at = e;
    }
    if (c.whole.distance < all.whole.distance) {
      all.whole = c.whole;
      whole_at = e;
    }
    if (c.undecided != 0) {
      std::printf("field exponent %d: %llu of %llu undecided\n", e,
                  static_cast<unsigned long long>(c.undecided),
                  static_cast<unsigned long long>(c.ties));
    }
  }
  half_log2 = units_log2(all.half.distance);
  whole_log2 = units_log2(all.whole.distance);
  std::printf(
      "%llu ties under 256 exponents: %llu left to the exact path, %llu exactly doubles\n"
      "nearest to a half-way point: %llu e%d, 2^%.1f units from it\n"
      "nearest to a double: %llu e%d, 2^%.1f units from it\n"
      "(the constant-time decision needs 2^%.1f)\n",
      static_cast<unsigned long long>(all.ties), static_cast<unsigned long long>(all.undecided),
      static_cast<unsigned long long>(all.doubles),
      static_cast<unsigned long long>(all.half.digits), half_at - 9, half_log2,
      static_cast<unsigned long long>(all.whole.digits), whole_at - 9, whole_log2,
      units_log2(U128{kFractionError}));
  if (check) {
    std::printf("compared with the exact path: %llu differ\n",
                static_cast<unsigned long long>(all.wrong));
  }
  if (table) {
    std::printf("\n// Index: the field exponent + 128.\n");
    print_table("kNearestToHalfWay", counts, true);
    print_table("kNearestToADouble", counts, false);
  }
  return 0;
}
#endif

// Counts the ties among an image's decimal constants, as the renderer meets
// them: the library tells where each constant lies in the image.
class TieCounter final : public pelmora::ListObserver {
 public:
  explicit TieCounter(const std::vector<unsigned char>& image) : image_(image) {}
  void listed(std::span<const pelmora::ListedItem> items,
              std::span<const pelmora::ListedLine>) override {
    for (const pelmora::ListedItem& item : items) count(item);
  }
  std::uint64_t constants = 0;
  std::uint64_t ties = 0;
  std::uint64_t undecided = 0;

 private:
  void count(const pelmora::ListedItem& item) {
    // 1D, the attribute, then the field; one cut off by its record's end
    // takes bytes from outside the image, and is left out.
    if (item.image_size != 8) return;
    const unsigned char* field = image_.data() + item.image_offset + 2;
    ++constants;
    // The eleven places of the value, a nibble above 9 carried.
    std::array<unsigned, 11> digit{};
    unsigned carry = 0;
    for (int place = 10; place >= 1; --place) {
      const unsigned char pair = field[1 + (place - 1) / 2];
      const unsigned value = (place % 2 == 1 ? pair >> 4 : pair & 15) + carry;
      digit[static_cast<std::size_t>(place)] = value % 10;
      carry = value / 10;
    }
    digit[0] = carry;
    std::size_t first = 0;
    while (first < 11 && digit[first] == 0) ++first;
    if (first + 6 >= 11 || digit[first + 6] != 5) return;
    for (std::size_t place = first + 7; place < 11; ++place) {
      if (digit[place] != 0) return;
    }
    std::uint64_t digits = 0;
    for (unsigned d : digit) digits = digits * 10 + d;
    ++ties;
    undecided += fast_side(digits, static_cast<signed char>(field[0]) - 9) == kUndecided;
  }

  const std::vector<unsigned char>& image_;
};

int in_images(int count, char** names) {
  std::uint64_t constants = 0;
  std::uint64_t ties = 0;
  std::uint64_t undecided = 0;
  for (int i = 0; i < count; ++i) {
    std::ifstream file(names[i], std::ios::binary);
    const std::vector<unsigned char> image(std::istreambuf_iterator<char>(file), {});
    TieCounter counter(image);
    pelmora::ListOptions options;
    options.observer = &counter;
    options.observed_items = {pelmora::ItemKind::kDecimal};
    pelmora::MemorySource source(image);
    pelmora::DiscardSink dropped;
    pelmora::list_image(source, dropped, options);
    const std::uint64_t file_constants = counter.constants;
    const std::uint64_t file_ties = counter.ties;
    const std::uint64_t file_undecided = counter.undecided;
    std::printf("%s: %llu decimal constants, %llu ties, %llu left to the exact path\n", names[i],
                static_cast<unsigned long long>(file_constants),
                static_cast<unsigned long long>(file_ties),
                static_cast<unsigned long long>(file_undecided));
    constants += file_constants;
    ties += file_ties;
    undecided += file_undecided;
  }
  if (count > 1) {
    std::printf("all: %llu decimal constants, %llu ties, %llu left to the exact path\n",
                static_cast<unsigned long long>(constants), static_cast<unsigned long long>(ties),
                static_cast<unsigned long long>(undecided));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool table = argc > 1 && std::strcmp(argv[1], "--table") == 0;
  const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
  if (argc > 1 && !table && !check) return in_images(argc - 1, argv + 1);
#if defined(__SIZEOF_INT128__)
  return every_tie(table, check);
#else
  std::fprintf(stderr,
               "tie_decisions: no 128-bit products here, so every tie takes the exact path\n");
  return 1;
#endif
}
