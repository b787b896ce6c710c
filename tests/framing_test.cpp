/*
 * Runs frame_records over short hand-built byte strings and compares the bytes and records it
 * counts as whole with an expected pair.
 */
#include "image/framing.h"

#include <gtest/gtest.h>

#include "test_image.h"

namespace pelmora {
namespace {

using test::Bytes;

TEST(FrameRecords, StopsAtTheFirstRecordNotWhole) {
  struct Case {
    Bytes bytes;
    std::size_t max_records;
    Framed framed;
  };
  // A head is two bytes of line number and one of body length. In the fourth case 5 bytes are
  // whole; the next head asks for one body byte that is absent, so its 3 bytes stay uncounted.
  const Case cases[] = {
      {{}, 9, {0, 0}},
      {{0x00, 0x0A}, 9, {0, 0}},                                     // a head cut short
      {{0x00, 0x0A, 0x00}, 9, {3, 1}},                               // an empty body
      {{0x00, 0x0A, 0x02, 'A', 0x0D, 0x00, 0x14, 0x01}, 9, {5, 1}},  // a body cut short
      {{0x00, 0x0A, 0x01, 0x0D, 0x00, 0x14, 0x01, 0x0D}, 9, {8, 2}},
      {{0x00, 0x0A, 0x01, 0x0D, 0x00, 0x14, 0x01, 0x0D}, 1, {4, 1}},  // no more than asked
  };
  for (const Case& c : cases) {
    const Framed got = frame_records(c.bytes, c.max_records);
    EXPECT_EQ(got.bytes, c.framed.bytes) << "case of " << c.bytes.size() << " bytes";
    EXPECT_EQ(got.records, c.framed.records) << "case of " << c.bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace pelmora
