/*
 * Tests the header check, the preamble skip and the record reader over images in memory. The three
 * share one ByteSource and must run in that order, as each starts at the byte where the one before
 * it stopped. frame() runs the whole sequence and collects the records for the framing tests.
 */
#include "image/reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image/byte_source.h"
#include "test_image.h"

namespace pelmora {
namespace {

using test::Bytes;

bool header_passes(const Bytes& image) {
  ByteSource in;
  in.open(image);
  return check_header(in);
}

TEST(CheckHeader, ValidHeaderPasses) { EXPECT_TRUE(header_passes(test::valid_header())); }

TEST(CheckHeader, EachExaminedByteIsChecked) {
  struct Broken {
    std::size_t position;
    unsigned char value;
  };
  // Each case spoils one byte of a valid header. Position 4 must hold 0x34, so the values on both
  // sides of it are tried too.
  static const Broken cases[] = {
      {0, 0xFE}, {0, 0x00}, {1, 0x01}, {1, 0xFF},  {2, 0x80},  {3, 0x0D},
      {4, 0x33}, {4, 0x35}, {4, 0x00}, {14, 0x01}, {15, 0x01}, {15, 0xFF},
  };
  for (const Broken& c : cases) {
    Bytes header = test::valid_header();
    header[c.position] = c.value;
    EXPECT_FALSE(header_passes(header)) << "position " << c.position << " value " << int(c.value);
  }
}

TEST(CheckHeader, UnexaminedBytesMayHoldAnything) {
  for (int value : {0x00, 0x0D, 0x34, 0x7F, 0xFF}) {
    Bytes header = test::valid_header();
    // These are the positions the broken cases above leave out; the two sets together cover all
    // 18.
    for (std::size_t position : {5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17}) {
      header[position] = static_cast<unsigned char>(value);
    }
    EXPECT_TRUE(header_passes(header)) << "value " << value;
  }
}

TEST(CheckHeader, ShortFilesPassOnlyWithAllMarksPresent) {
  const Bytes full = test::valid_header();
  for (std::size_t length = 0; length <= full.size(); ++length) {
    const Bytes cut(full.begin(), full.begin() + static_cast<long>(length));
    // The last examined byte is at position 15, so 16 bytes are enough: positions 16 and 17 may be
    // missing.
    EXPECT_EQ(header_passes(cut), length >= 16) << "length " << length;
  }
}

TEST(CheckHeader, ConsumesExactlyEighteenBytes) {
  Bytes image = test::valid_header();
  image.push_back(0x42);
  ByteSource in;
  in.open(image);
  ASSERT_TRUE(check_header(in));
  // Finding the added byte here shows that 18 bytes were consumed, neither fewer nor more; the -1
  // after it is the end of the source.
  EXPECT_EQ(in.next_byte(), 0x42);
  EXPECT_EQ(in.next_byte(), -1);
}

// Reads a whole image and returns each delivered record's bytes 0..N+2.
struct Framing {
  bool preamble_ended = false;
  std::vector<Bytes> records;
};

// Stops at the first step that fails, so preamble_ended stays false for a refused header as well
// as for an unended preamble.
Framing frame(const Bytes& image) {
  ByteSource in;
  in.open(image);
  Framing result;
  if (!check_header(in)) return result;
  if (skip_preamble(in) != 0) return result;
  result.preamble_ended = true;
  LineRecord record_buffer{};
  while (read_record(in, record_buffer) == 0) {
    // N counts the terminator as part of the body: four body bytes give N = 4 and a record of 3 +
    // 4 = 7 bytes.
    const std::size_t end = kBodyStart + record_buffer[kBodyLength];
    result.records.emplace_back(record_buffer.begin(),
                                record_buffer.begin() + static_cast<long>(end));
  }
  return result;
}

TEST(ReadRecord, CutAtEveryLengthDeliversOnlyWholeRecords) {
  const std::vector<Bytes> records = {
      test::record(10, {0xFE, 0x60, 'A', 0x0D}),
      test::record(20, {}),  // N = 0: three bytes, an empty body
      test::record(30, {'B', 0x0D}),
  };
  const Bytes preamble = {0x01, 0x02, 0x0D};
  const Bytes full =
      test::concat({test::valid_header(), preamble, records[0], records[1], records[2]});
  const std::size_t records_start = test::valid_header().size() + preamble.size();

  // Starts at the bare 18-byte header, so the cuts inside the preamble are covered as well.
  for (std::size_t length = records_start - preamble.size(); length <= full.size(); ++length) {
    const Framing got = frame(Bytes(full.begin(), full.begin() + static_cast<long>(length)));
    EXPECT_EQ(got.preamble_ended, length >= records_start) << "length " << length;
    std::size_t whole = 0;
    std::size_t end = records_start;
    // Works out from the sizes alone how many records fit. The records start at 21 and take 7, 3
    // and 5 bytes, so a cut at 30 holds only the first: it ends at 28, and the second would need
    // 31.
    while (whole < records.size() && end + records[whole].size() <= length)
      end += records[whole++].size();
    // Must stop the test on a mismatch, since the loop below indexes got.records up to whole.
    ASSERT_EQ(got.records.size(), whole) << "length " << length;
    for (std::size_t i = 0; i < whole; ++i)
      EXPECT_EQ(got.records[i], records[i]) << "length " << length;
  }
}

TEST(ReadRecord, WrongLengthByteShiftsTheFramingWithoutResynchronising) {
  // Line 10 claims 5 body bytes but holds 2; its body swallows the head of
  // line 20, and framing goes on from the byte after those 5.
  const Bytes records = {0x00, 0x0A, 0x05, 'A',  0x0D, 0x00, 0x14,
                         0x02, 'B',  0x0D, 0x00, 0x1E, 0x01, 0x0D};
  const Framing got = frame(test::image_with_records(records));
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0], (Bytes{0x00, 0x0A, 0x05, 'A', 0x0D, 0x00, 0x14, 0x02}));
  EXPECT_EQ(got.records[1], (Bytes{'B', 0x0D, 0x00}));  // N = 0
  // The last three bytes, 1E 01 0D, are a head claiming 13 body bytes: dropped.
}

TEST(SkipPreamble, EndsAtTheFirstCarriageReturn) {
  const Bytes image = test::concat({test::valid_header(), {0x0A, 0x00, 0xFF, 0x0D, 0x0D}});
  ByteSource in;
  in.open(image);
  ASSERT_TRUE(check_header(in));
  EXPECT_EQ(skip_preamble(in), 0);
  // The second carriage return is still unread, so it was not taken as part of the preamble. With
  // it consumed, the next skip finds no ending and returns -1.
  EXPECT_EQ(in.next_byte(), 0x0D);
  EXPECT_EQ(skip_preamble(in), -1);
}

TEST(ReadRecord, LeavesBytesBeyondTheRecordAsTheyWere) {
  const Bytes image = test::image_with_records(test::concat(
      {test::record(1, {'A', 'B', 'C', 'D', 'E', 0x0D}), test::record(2, {'x', 0x0D})}));
  ByteSource in;
  in.open(image);
  ASSERT_TRUE(check_header(in));
  ASSERT_EQ(skip_preamble(in), 0);
  LineRecord record_buffer{};
  ASSERT_EQ(read_record(in, record_buffer), 0);
  ASSERT_EQ(read_record(in, record_buffer), 0);
  const Bytes seen(record_buffer.begin(), record_buffer.begin() + 10);
  // The first record filled positions 3 to 8; the second overwrote only 0 to 4. Positions 5 to 8
  // keep the old bytes, and 9 is still zero from the start.
  EXPECT_EQ(seen, (Bytes{0x00, 0x02, 0x02, 'x', 0x0D, 'C', 'D', 'E', 0x0D, 0x00}));
}

}  // namespace
}  // namespace pelmora
