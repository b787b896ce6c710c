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
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    const DamagedImage image = damaged_image(seed);
    ASSERT_FALSE(image.faults.empty()) << "seed " << seed;
    std::size_t misframed = 0;
    for (const TrueRecord& record : image.records) {
      if (!record.whole) {
        EXPECT_TRUE(record.touched);
        continue;
      }
      ASSERT_LE(record.offset + record.size, image.bytes.size()) << "seed " << seed;
      EXPECT_TRUE(std::equal(image.bytes.begin() + static_cast<long>(record.offset),
                             image.bytes.begin() + static_cast<long>(record.offset + record.size),
                             image.original.begin() + static_cast<long>(record.original_offset)))
          << "seed " << seed << ", line " << record.line;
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
