/*
 * Checks advance_record_buffer, which takes a run of records in one call, against a plain model
 * that copies them one after another over the start of a buffer. The fixed seed makes a failing
 * trial repeatable.
 */
#include "image/record_buffer.h"

#include <gtest/gtest.h>

#include <random>

#include "image/framing.h"
#include "test_image.h"

namespace pelmora {
namespace {

using test::Bytes;

TEST(AdvanceRecordBuffer, LeavesWhatReadingTheRecordsOneByOneLeaves) {
  std::mt19937 random(42);
  for (int trial = 0; trial < 2000; ++trial) {
    // Random starting contents make a wrongly touched byte past the records show up. With a count
    // of 0 the whole buffer must stay as it was.
    LineRecord start;
    for (unsigned char& b : start) b = static_cast<unsigned char>(random());
    Bytes records;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      // Lengths of every size, often falling, so that several records show.
      Bytes body(random() % 3 == 0 ? random() % 256 : random() % 12);
      for (unsigned char& b : body) b = static_cast<unsigned char>(random());
      const Bytes record = test::record(static_cast<unsigned>(random() % 65536), body);
      records.insert(records.end(), record.begin(), record.end());
    }
    LineRecord expected = start;
    // Sizes of 8 and then 5 leave positions 0 to 4 from the second record and 5 to 7 from the
    // first.
    for (std::size_t at = 0; at < records.size(); at += record_size(&records[at])) {
      std::copy_n(&records[at], record_size(&records[at]), expected.begin());
    }
    LineRecord got = start;
    advance_record_buffer(got, records);
    ASSERT_EQ(got, expected) << "trial " << trial;
  }
}

}  // namespace
}  // namespace pelmora
