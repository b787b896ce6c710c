#include "listing/special_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace pelmora {
namespace {

unsigned expected_mask(const unsigned char* at) {
  unsigned mask = 0;
  for (int j = 0; j < 16; ++j) mask |= unsigned{is_special_byte(at[j])} << j;
  return mask;
}

// Both ways of finding special bytes, for every value in every place, and
// next to every kind of neighbour (a borrow or carry must not leak).
TEST(SpecialMask16, MarksExactlyTheSpecialBytes) {
  const unsigned char backgrounds[] = {'A', ' ', ':', 0x00, 0x1F, 0x20, 0xFE, 0xFF};
  for (unsigned char background : backgrounds) {
    for (int value = 0; value < 256; ++value) {
      for (int lane = 0; lane < 16; ++lane) {
        unsigned char piece[16];
        std::fill(piece, piece + 16, background);
        piece[lane] = static_cast<unsigned char>(value);
        ASSERT_EQ(special_mask16(piece), expected_mask(piece)) << value << " in " << lane;
        ASSERT_EQ(special_mask16_portable(piece), expected_mask(piece)) << value << " in " << lane;
      }
    }
  }
  std::mt19937 random(7);
  for (int trial = 0; trial < 20000; ++trial) {
    unsigned char piece[16];
    // Values around the edges of the special ranges, and any at all.
    for (unsigned char& b : piece) {
      const unsigned char near[] = {0x1F, 0x20, ':', ';', 0xFD, 0xFE, 0xFF, 0x00};
      b = random() % 2 ? near[random() % 8] : static_cast<unsigned char>(random());
    }
    ASSERT_EQ(special_mask16(piece), expected_mask(piece)) << "trial " << trial;
    ASSERT_EQ(special_mask16_portable(piece), expected_mask(piece)) << "trial " << trial;
  }
}

// The copy that finds special bytes on the way leaves the record buffer as
// copy_record does, bytes past the record untouched, and marks what a walk
// with either next_special then visits one by one.
TEST(CopyRecordFindingSpecialBytes, CopiesAsCopyRecordAndMarksEverySpecialByte) {
  std::mt19937 random(11);
  for (std::size_t size = 3; size <= kRecordHeadSize + 255; ++size) {
    std::vector<unsigned char> input(size + 16);
    for (unsigned char& b : input) {
      b = static_cast<unsigned char>(random() % 4 ? 'A' + random() % 26 : random());
    }
    input[size - 1] = kLineTerminator;
    LineRecord start;
    for (unsigned char& b : start) b = static_cast<unsigned char>(random());
    LineRecord expected = start;
    copy_record(expected, input.data(), size);
    LineRecord got = start;
    SpecialBytes special;
    copy_record_finding_special_bytes(got, input.data(), size, special);
    ASSERT_EQ(got, expected) << "size " << size;

    std::vector<std::size_t> marked;
    for (std::size_t at = 0; at < size; ++at) {
      if (is_special_byte(input[at])) marked.push_back(at);
    }
    // Every special byte in turn, from 0 to the terminator, by next(from).
    auto walk = [&](auto next) {
      std::vector<std::size_t> walked;
      for (std::size_t at = next(0);; at = next(at + 1)) {
        walked.push_back(at);
        if (at == size - 1) return walked;
      }
    };
    ASSERT_EQ(walk([&](std::size_t from) { return next_special(special, from); }), marked)
        << "size " << size;
    // And with the first word held apart, across its end.
    const std::uint64_t first_word = special.word[0];
    const auto walked =
        walk([&](std::size_t from) { return next_special(special, first_word, from); });
    ASSERT_EQ(walked, marked) << "size " << size << ", first word apart";
  }
}

}  // namespace
}  // namespace pelmora
