#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "driver/work_pass.h"
#include "image/byte_source.h"
#include "image/reader.h"
#include "render_helpers.h"

namespace pelmora {
namespace {

using test::Bytes;

struct RecordCase {
  Bytes record;
  const char* listing;
};

std::string hex(const Bytes& bytes) {
  std::string out;
  char byte[4];
  for (unsigned char b : bytes) {
    std::snprintf(byte, sizeof byte, "%02X ", b);
    out += byte;
  }
  return out;
}

TEST(RenderRecord, TableOfRecords) {
  static const RecordCase cases[] = {
      // Keywords, letters and spacing
      {{0x00, 0x0A, 0x04, 0xFE, 0x60, 0x41, 0x0D}, "10 PRINT A"},
      {{0x00, 0x14, 0x09, 0xFE, 0x57, 0x49, 0x3D, 0x31, 0xFE, 0x52, 0x39, 0x0D}, "20 FOR I=1TO 9"},
      {{0x00, 0x1E, 0x06, 0xFE, 0x56, 0x41, 0xFE, 0x54, 0x0D}, "30 IF A  THEN "},
      {{0x00, 0xAA, 0x02, 0x61, 0x0D}, "170 a"},
      {{0x00, 0xAB, 0x04, 0x61, 0xFE, 0x54, 0x0D}, "171 a THEN "},
      {{0x00, 0xAC, 0x04, 0x5A, 0xFE, 0x00, 0x0D}, "172 Z RESERVED "},
      {{0x00, 0xAD, 0x05, 0x40, 0x5B, 0xFE, 0x00, 0x0D}, "173 @[RESERVED "},
      {{0x00, 0xD2, 0x03, 0xFE, 0x76, 0x0D}, "210  ELSE "},
      {{0x00, 0xD3, 0x05, 0xFE, 0xA1, 0xFE, 0xA5, 0x0D}, "211  AND  XOR "},
      // Colons
      {{0x00, 0x28, 0x05, 0x41, 0x3A, 0x27, 0x58, 0x0D}, "40 A'X"},
      {{0x00, 0x32, 0x06, 0x41, 0x3A, 0xFE, 0x76, 0x42, 0x0D}, "50 A ELSE B"},
      {{0x00, 0x33, 0x06, 0x41, 0x3A, 0xFE, 0x54, 0x42, 0x0D}, "51 A: THEN B"},
      {{0x00, 0x34, 0x04, 0x41, 0x3A, 0xFE, 0x0D}, "52 A:MEM$ "},
      {{0x00, 0xA0, 0x03, 0x41, 0x3A, 0x0D}, "160 A:"},
      // Integer constants, placeholders and dropped fields
      {{0x00, 0x3C, 0x06, 0xFE, 0x2B, 0x1F, 0x00, 0x64, 0x0D}, "60 GOTO 100 "},
      {{0x00, 0x3D, 0x04, 0x1F, 0xFF, 0xFF, 0x0D}, "61 65535 "},
      {{0x00, 0x46, 0x03, 0x41, 0x05, 0x0D}, "70 A(05)"},
      {{0x00, 0x47, 0x04, 0x00, 0x1B, 0x0D, 0x0D}, "71 (00)(1B)(0D)"},
      {{0x00, 0x50, 0x03, 0xFE, 0x0A, 0x0D}, "80 CMD(0A) "},
      {{0x00, 0x51, 0x03, 0xFE, 0xFF, 0x0D}, "81 CMD(FF) "},
      {{0x00, 0x6E, 0x04, 0x1D, 0x01, 0x41, 0x0D}, "110 A"},
      {{0x00, 0x6F, 0x05, 0x1D, 0x03, 0x41, 0x42, 0x0D}, "111 AB"},
      {{0x00, 0x78, 0x05, 0x1C, 0x12, 0x34, 0x41, 0x0D}, "120 A"},
      {{0x00, 0x82, 0x04, 0x1E, 0x12, 0x41, 0x0D}, "130 A"},
      // Decimal constants
      {{0x00, 0x64, 0x09, 0x1D, 0x00, 0x03, 0x12, 0x34, 0x56, 0x78, 0x90, 0x0D}, "100 1234.57"},
      {{0x00, 0x65, 0x0A, 0x1D, 0x02, 0x02, 0x10, 0x00, 0x00, 0x00, 0x00, 0x41, 0x0D}, "101 100A"},
      // Bytes above 0x7F go out unchanged
      {{0x00, 0x66, 0x05, 0x80, 0xA5, 0xFD, 0xFF, 0x0D}, "102 \x80\xA5\xFD\xFF"},
      // A missing terminator, empty bodies
      {{0x00, 0x5A, 0x03, 0x41, 0x42, 0x43}, "90 "},
      {{0x00, 0x8C, 0x00}, "140 "},
      {{0x00, 0xBE, 0x01, 0x0D}, "190 "},
      {{0x00, 0xB4, 0x03, 0x0D, 0x41, 0x0D}, "180 (0D)A"},
      // Line numbers are unsigned
      {{0x9C, 0x40, 0x01, 0x0D}, "40000 "},
      {{0xFF, 0xFF, 0x01, 0x0D}, "65535 "},
      {{0x00, 0x00, 0x01, 0x0D}, "0 "},
      // Items whose operands reach the terminator and beyond (zeros here)
      {{0x00, 0xC8, 0x03, 0x41, 0xFE, 0x0D}, "200 A MEM$ "},
      {{0x00, 0xC9, 0x03, 0x41, 0x1F, 0x0D}, "201 A3328 "},
      {{0x00, 0xCA, 0x02, 0x1D, 0x0D}, "202 "},
      {{0x00, 0xCB, 0x03, 0x41, 0x1D, 0x0D}, "203 A"},
      {{0x00, 0xCC, 0x03, 0x41, 0x1C, 0x0D}, "204 A"},
  };
  for (const RecordCase& c : cases) {
    EXPECT_EQ(test::render(c.record), c.listing) << "record " << hex(c.record);
  }
}

TEST(RenderRecord, DamagedRecordReadsWhatALongerRecordLeftBehind) {
  // Line 1 fills positions 3..12; line 2 is four bytes long and its 0x1F
  // takes the terminator and the stale 'C' at position 5 as its operands.
  const Bytes image = test::image_with_records(test::concat({
      test::record(1, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 0x0D}),
      test::record(2, {0x1F, 0x0D}),
      test::record(3, {'A', 0x1D, 0x0D}),
  }));
  ByteSource in;
  open_memory(in, image);
  ASSERT_TRUE(check_header(in));
  ASSERT_EQ(skip_preamble(in), 0);
  LineRecord record_buffer{};
  std::string listing_text;
  ListingStream listing;
  open_memory_output(listing, listing_text);
  EXPECT_EQ(list_records(in, record_buffer, listing), 3u);
  ASSERT_TRUE(close_output(listing));
  // Line 3's 0x1D takes the terminator as its attribute (lowest bit 1): dropped.
  EXPECT_EQ(listing_text, "1 ABCDEFGHI\r\n2 3395 \r\n3 A\r\n");
}

TEST(RenderRecord, DecimalConstantAtTheTerminatorTakesStaleBytes) {
  LineRecord record_buffer{};
  // The long record leaves the digits 31 41 59 26 50 at positions 6..10.
  ASSERT_EQ(
      test::render({0x00, 0x01, 0x0B, 'A', 'A', 'A', 0x31, 0x41, 0x59, 0x26, 0x50, 'A', 'A', 0x0D},
                   record_buffer),
      "1 AAA1AY&PAA");
  // 0x1D at position 3, an even attribute at 4: the field starts at the
  // terminator (exponent 0x0D = 13) and takes its digits from positions 6..10.
  EXPECT_EQ(test::render({0x00, 0x02, 0x03, 0x1D, 0x00, 0x0D}, record_buffer), "2 3.14159e+13");
}

TEST(RenderRecord, TextStaysWithinItsBound) {
  // Worst cases first: keywords with the longest text, placeholders, control
  // bytes, letters before prefixes, constants whose field runs past the end.
  std::vector<Bytes> bodies = {
      Bytes(254, 0x00),
  };
  Bytes keywords;
  for (int i = 0; i < 127; ++i) keywords.insert(keywords.end(), {0xFE, 0x25});
  bodies.push_back(keywords);
  Bytes letters;
  for (int i = 0; i < 84; ++i) letters.insert(letters.end(), {'A', 0xFE, 0x25});
  bodies.push_back(letters);
  bodies.push_back({0x41, 0x1D});
  std::mt19937 random(5);
  for (int i = 0; i < 20000; ++i) {
    Bytes body(random() % 255);
    for (unsigned char& b : body)
      b = static_cast<unsigned char>(random() % 4 == 0 ? 0xFE : random());
    bodies.push_back(body);
  }
  LineRecord record_buffer{};
  for (std::size_t i = 0; i < 512; ++i)
    record_buffer[i] = static_cast<unsigned char>(0x1D + (i % 2) * 0xE1);
  for (Bytes body : bodies) {
    body.push_back(0x0D);
    const std::string text = test::render(test::record(65535, body), record_buffer);
    ASSERT_LE(text.size(), line_text_bound(body.size())) << "body " << hex(body);
  }
}

}  // namespace
}  // namespace pelmora
