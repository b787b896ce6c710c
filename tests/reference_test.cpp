// The renderer against the plain reference, over every short record and
// many random ones, each over stale buffer contents that a longer record
// would leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>

#include "listing/text_bounds.h"
#include "listing_compare.h"
#include "pass_helpers.h"
#include "reference_lister.h"
#include "render_helpers.h"
#include "test_image.h"

namespace pelmora {
namespace {

// What lies past a short record: what earlier, longer records left.
std::vector<LineRecord> stale_contents() {
  std::vector<LineRecord> contents(8);
  std::mt19937 random(11);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    LineRecord& c = contents[i];
    for (std::size_t k = 0; k < c.size(); ++k) {
      switch (i) {
        case 0:
          c[k] = 0;
          break;  // a fresh buffer
        case 1:
          c[k] = 0x0D;
          break;  // terminators
        case 2:
          c[k] = static_cast<unsigned char>(k);
          break;  // every value
        case 3:
          c[k] = static_cast<unsigned char>(0x12 + k % 7 * 0x11);
          break;  // digits
        case 4:
          c[k] = "\xFE\x76:'\x1D\x1F"[k % 6];
          break;  // specials
        default:
          c[k] = static_cast<unsigned char>(random());
          break;
      }
    }
  }
  return contents;
}

std::string hex(const LineRecord& buffer, std::size_t from, std::size_t to) {
  std::string out;
  char byte[4];
  for (std::size_t i = from; i < to; ++i) {
    std::snprintf(byte, sizeof byte, "%02X ", buffer[i]);
    out += byte;
  }
  return out;
}

// Renders the record at the start of buffer both ways; false (and a
// failure naming it, with the stale bytes an item may take) where they
// differ.
bool same_as_reference(const LineRecord& buffer) {
  std::array<char, kMaxLineText> text;
  const std::string got(text.data(), test::render_line(buffer, text.data()));
  const std::string expected = test::reference_line(buffer);
  if (got == expected) return true;
  const std::size_t size = 3 + buffer[2];
  ADD_FAILURE() << "record " << hex(buffer, 0, size) << "| past it " << hex(buffer, size, size + 8)
                << "\n  renderer  \"" << got << "\"\n  reference \"" << expected << "\"";
  return false;
}

// In shards that run side by side: the bodies whose value is the shard's
// modulo kShards.
constexpr int kShards = 16;
class EveryShortRecord : public testing::TestWithParam<int> {};

TEST_P(EveryShortRecord, RendersAsTheReference) {
  const std::vector<LineRecord> stale = stale_contents();
  for (std::size_t n = 0; n <= 3; ++n) {
    const std::size_t bodies = std::size_t{1} << (8 * n);
    for (std::size_t body = static_cast<std::size_t>(GetParam()); body < bodies; body += kShards) {
      // Every body is rendered over one stale content; those the renderer
      // walks (their last byte the terminator) over every one.
      const bool walked = n > 0 && ((body >> (8 * (n - 1))) & 0xFF) == 0x0D;
      for (std::size_t s = 0; s < (walked ? stale.size() : 1); ++s) {
        LineRecord buffer = stale[(body + s) % stale.size()];
        buffer[0] = static_cast<unsigned char>(body >> 3);
        buffer[1] = static_cast<unsigned char>(body * 7 + s);
        buffer[2] = static_cast<unsigned char>(n);
        for (std::size_t k = 0; k < n; ++k)
          buffer[3 + k] = static_cast<unsigned char>(body >> (8 * k));
        if (!same_as_reference(buffer)) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(UpToThreeBodyBytes, EveryShortRecord, testing::Range(0, kShards));

TEST(RendererAgainstReference, RandomRecords) {
  const std::vector<LineRecord> stale = stale_contents();
  std::mt19937 random(29);
  // Bytes drawn mostly from those that start items, so that items meet.
  static const unsigned char kLikely[] = {0xFE, 0x1C, 0x1D, 0x1E, 0x1F, ':',  '\'', 0x76, 0x0D,
                                          'A',  'Z',  'a',  '0',  ' ',  0x00, 0x1B, 0x80, 0xFF};
  for (int i = 0; i < 200000; ++i) {
    LineRecord buffer = stale[random() % stale.size()];
    const std::size_t n = random() % 4 == 0 ? random() % 256 : random() % 24;
    buffer[0] = static_cast<unsigned char>(random());
    buffer[1] = static_cast<unsigned char>(random());
    buffer[2] = static_cast<unsigned char>(n);
    for (std::size_t k = 0; k < n; ++k) {
      buffer[3 + k] = random() % 2 ? kLikely[random() % std::size(kLikely)]
                                   : static_cast<unsigned char>(random());
    }
    if (n > 0 && random() % 4 != 0) buffer[2 + n] = 0x0D;
    if (!same_as_reference(buffer)) return;
  }
}

}  // namespace
}  // namespace pelmora
