/*
 * Checks the damaged program images used to measure salvage, by building them from many seeds and
 * holding the records and faults they report against their bytes. One test compares whole records
 * with the undamaged original, one walks the records of an undamaged program by their length
 * bytes, and one plants a single fault of each kind and measures what it did. The last relies on a
 * seed giving the same original whatever faults are asked for, so that any change in size comes
 * from the fault.
 */
#include "bench/damaged_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bench {
namespace {

std::size_t not_whole(const DamagedImage& image) {
  return static_cast<std::size_t>(std::count_if(image.records.begin(), image.records.end(),
                                                [](const TrueRecord& r) { return !r.whole; }));
}

// What the measurement of salvage counts on: a record said to be whole is
// there, byte for byte, where it is said to be; a record touched only by
// misframing is one of at most two after each fault.
TEST(DamagedImage, TheTruthMatchesTheBytes) {
  for (std::uint64_t n = 1; n <= 500; ++n) {
    // The first 300 rounds name no shape; then each of the two named shapes gets seeds 1 to 100.
    // So n = 301 and n = 401 both give seed 1, and n = 500 gives seed 100.
    const std::uint64_t seed = n <= 300 ? n : (n - 301) % 100 + 1;
    const DamagedImage image = n <= 300   ? damaged_image(seed)
                               : n <= 400 ? damaged_image(ProgramShape::kOneLineRepeated, seed)
                                          : damaged_image(ProgramShape::kRough, seed);
    ASSERT_FALSE(image.faults.empty()) << "seed " << seed;
    std::size_t misframed = 0;
    for (const TrueRecord& record : image.records) {
      if (!record.whole) {
        EXPECT_TRUE(record.touched);
        continue;
      }
      // Ends the test here, since the comparison below would otherwise run past the end of the
      // bytes.
      ASSERT_LE(record.offset + record.size, image.bytes.size()) << "seed " << seed;
      EXPECT_TRUE(std::equal(image.bytes.begin() + static_cast<long>(record.offset),
                             image.bytes.begin() + static_cast<long>(record.offset + record.size),
                             image.original.begin() + static_cast<long>(record.original_offset)))
          << "seed " << seed << ", line " << record.line;
      // A whole record lost no byte, so if it is touched, only misframing can have reached it.
      if (record.touched) ++misframed;
    }
    EXPECT_LE(misframed, 2 * image.faults.size()) << "seed " << seed;
    for (const PlantedFault& fault : image.faults) {
      EXPECT_LE(fault.first, fault.last);
      EXPECT_LE(fault.last, image.bytes.size());
      EXPECT_GE(fault.first, image.records_start);
    }
  }
}

// One program, its line numbers ascending, every body the same.
TEST(DamagedImage, OneLineRepeatedIsOneBodyThroughout) {
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    const Bytes image = program_image(seed, ProgramShape::kOneLineRepeated);
    // The search starts after 18 header bytes, so a 0x0D among them is not taken for the end of
    // the preamble. Records begin one past the byte found; if there is none, the loop is skipped
    // and the count at the end fails.
    std::size_t at = std::find(image.begin() + 18, image.end(), 0x0D) - image.begin() + 1;
    const std::size_t first = at;
    unsigned records = 0;
    for (unsigned line = 0; at < image.size(); ++records) {
      // Two bytes of line number and the length byte come before the body: a length of 5 makes a
      // record of 8 bytes.
      const std::size_t size = 3 + image[at + 2];
      ASSERT_LE(at + size, image.size()) << "seed " << seed;
      EXPECT_EQ(image[at + size - 1], 0x0D);
      // Comparing from the length byte on makes a record of another length differ at the first
      // byte.
      EXPECT_TRUE(std::equal(image.begin() + static_cast<long>(at + 2),
                             image.begin() + static_cast<long>(at + size),
                             image.begin() + static_cast<long>(first + 2)))
          << "seed " << seed;
      if (records > 0) {
        EXPECT_GT(image[at] * 256u + image[at + 1], line) << "seed " << seed;
      }
      line = image[at] * 256u + image[at + 1];
      at += size;
    }
    EXPECT_GE(records, 5u) << "seed " << seed;
  }
}

TEST(DamagedImage, EachKindOfFaultDoesWhatItSays) {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    const DamagedImage sound = damaged_image(seed, {});
    EXPECT_EQ(sound.bytes, sound.original);
    EXPECT_TRUE(std::none_of(sound.records.begin(), sound.records.end(),
                             [](const TrueRecord& r) { return r.touched; }));
    const long size = static_cast<long>(sound.bytes.size());
    for (const FaultKind kind : kFaultKinds) {
      const FaultKind faults[] = {kind};
      const DamagedImage image = damaged_image(seed, faults);
      ASSERT_EQ(image.faults.size(), 1u) << fault_name(kind) << ", seed " << seed;
      EXPECT_EQ(image.original, sound.original);
      // Both sizes are made signed before the subtraction, because a loss has to come out
      // negative.
      const long grew = static_cast<long>(image.bytes.size()) - size;
      switch (kind) {
        case FaultKind::kLengthLarger:
        case FaultKind::kLengthSmaller:
          EXPECT_EQ(grew, 0);
          EXPECT_EQ(not_whole(image), 1u);
          EXPECT_TRUE(image.faults[0].changes_framing);
          break;
        case FaultKind::kByteLost:
        case FaultKind::kByteAdded:
          EXPECT_EQ(grew, kind == FaultKind::kByteLost ? -1 : 1);
          EXPECT_EQ(not_whole(image), 1u);
          break;
        case FaultKind::kOverwritten:
          EXPECT_EQ(grew, 0);
          EXPECT_LE(image.faults[0].last - image.faults[0].first, 31u);
          break;
        case FaultKind::kBlockLost:
          // 64 to 512 bytes, fewer where the image ends first.
          EXPECT_LE(grew, -1);
          EXPECT_GE(grew, -512);
          // Bytes remain after the gap, so the image did not run out and the full minimum of 64
          // applies.
          if (image.faults[0].first < image.bytes.size()) {
            EXPECT_LE(grew, -64);
          }
          break;
        case FaultKind::kEndCut:
          EXPECT_LT(grew, 0);
          EXPECT_EQ(image.faults[0].first, image.bytes.size());
          EXPECT_GE(not_whole(image), 1u);
          EXPECT_LE(not_whole(image), 3u);
          break;
      }
    }
  }
}

}  // namespace
}  // namespace bench
