#include "image/salvage.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/damaged_image.h"
#include "bench/program_maker.h"
#include "bench/salvage_framing.h"
#include "faults.h"
#include "image/framing.h"
#include "test_image.h"

namespace pelmora {
namespace {

using bench::SalvageFraming;
using test::Bytes;

// A short program, one record per line (the terminator is the body's last
// byte), the way a damaged copy of it can be written down.
const std::vector<std::pair<unsigned, Bytes>> kProgram = {
    {10, {0xFE, 0x60, '"', 'H', 'E', 'L', 'L', 'O', '"', 0x0D}},  // PRINT "HELLO"
    {20, {'A', '=', '1', 0x0D}},
    {30, {0xFE, 0x57, 'I', '=', '1', 0xFE, 0x52, '1', '0', 0x0D}},          // FOR I=1 TO 10
    {40, {0xFE, 0x60, 'I', ';', 0x0D}},                                     // PRINT I;
    {50, {0xFE, 0x5B, 'I', 0x0D}},                                          // NEXT I
    {60, {0xFE, 0x56, 'A', '>', '5', 0xFE, 0x54, 0x1F, 0x00, 0x64, 0x0D}},  // IF A>5 THEN 100
    {70, {0xFE, 0x62, 0x1F, 0x00, 0xC8, 0x0D}},                             // GOSUB 200
    {80, {0xFE, 0x5A, 0x0D}},                                               // END
};

// The program's records, each changed as `change` says (by its line).
using Change = std::function<void(unsigned line, Bytes& record)>;
Bytes program(const Change& change = [](unsigned, Bytes&) {}) {
  Bytes records;
  for (const auto& [line, body] : kProgram) {
    Bytes record = test::record(line, body);
    change(line, record);
    records.insert(records.end(), record.begin(), record.end());
  }
  return test::image_with_records(records);
}

// The framing written down: the line of each record listed, [N] for a
// skipped range of N bytes after which a record frames, [N.] for one that
// runs to the end of the image, {N} for a record of N bytes cut short.
std::string written(const SalvageFraming& framing, const Bytes& image) {
  std::ostringstream out;
  const char* space = "";
  std::size_t skipped = 0;
  auto range = [&](const bench::SkippedRange& range) {
    out << space << '[' << range.bytes << (range.goes_on ? "]" : ".]");
    space = " ";
  };
  for (const bench::SalvagedRecord& record : framing.records) {
    while (skipped < framing.skipped.size() && framing.skipped[skipped].offset < record.offset)
      range(framing.skipped[skipped++]);
    out << space << image[record.offset] * 256 + image[record.offset + 1];
    space = " ";
  }
  while (skipped < framing.skipped.size()) range(framing.skipped[skipped++]);
  if (framing.cut_short) out << space << '{' << framing.cut_short->bytes << '}';
  return out.str();
}

// Each byte after the preamble listed, skipped or cut short exactly once,
// in order; each skipped range after the record listed before it, with
// its line, and goes_on exactly when a record follows it.
::testing::AssertionResult accounts_exactly(const SalvageFraming& framing, const Bytes& image) {
  struct Piece {
    std::uint64_t offset;
    std::uint64_t bytes;
    int kind;  // 0 record, 1 skipped, 2 cut short
    std::size_t index;
  };
  std::vector<Piece> pieces;
  for (std::size_t n = 0; n < framing.records.size(); ++n)
    pieces.push_back({framing.records[n].offset, framing.records[n].size, 0, n});
  for (std::size_t n = 0; n < framing.skipped.size(); ++n)
    pieces.push_back({framing.skipped[n].offset, framing.skipped[n].bytes, 1, n});
  if (framing.cut_short)
    pieces.push_back({framing.cut_short->offset, framing.cut_short->bytes, 2, 0});
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
  if (framing.broken_steps != 0)
    return ::testing::AssertionFailure() << framing.broken_steps << " steps broke the contract";
  std::uint64_t at = framing.records_start;
  std::optional<unsigned> last_line;
  for (std::size_t n = 0; n < pieces.size(); ++n) {
    const Piece& piece = pieces[n];
    if (piece.offset != at)
      return ::testing::AssertionFailure()
             << "byte " << at << " is framed as " << (piece.offset < at ? "twice" : "nothing");
    if (piece.bytes == 0) return ::testing::AssertionFailure() << "an empty piece at " << at;
    if (piece.kind == 0) {
      if (image[at + piece.bytes - 1] != kLineTerminator ||
          image[at + kBodyLength] + kRecordHeadSize != piece.bytes)
        return ::testing::AssertionFailure() << "the record at " << at << " is not framed whole";
      last_line = image[at] * 256u + image[at + 1];
    } else if (piece.kind == 1) {
      const bench::SkippedRange& range = framing.skipped[piece.index];
      if (range.line != last_line)
        return ::testing::AssertionFailure() << "the range at " << at << " has the wrong line";
      const bool followed = n + 1 < pieces.size() && pieces[n + 1].kind == 0;
      if (range.goes_on != followed)
        return ::testing::AssertionFailure() << "the range at " << at << " says wrongly whether"
                                             << " a record follows";
      if (n + 1 < pieces.size() && pieces[n + 1].kind == 1)
        return ::testing::AssertionFailure() << "two ranges in a row at " << at;
    } else if (n + 1 != pieces.size()) {
      return ::testing::AssertionFailure() << "a record cut short before the end, at " << at;
    }
    at += piece.bytes;
  }
  if (at != image.size() || framing.end != image.size())
    return ::testing::AssertionFailure() << "framing stops at " << at << " of " << image.size();
  return ::testing::AssertionSuccess();
}

SalvageFraming framed(const Bytes& image) { return bench::salvage_framing(image); }

TEST(SalvageFramer, PlantedFaultsSkipTheDamageAndListTheRest) {
  struct Case {
    const char* what;
    Bytes image;
    std::string framing;
  };
  auto at_line = [](unsigned which, std::function<void(Bytes&)> change) {
    return program([which, change](unsigned line, Bytes& record) {
      if (line == which) change(record);
    });
  };
  auto erase = [](Bytes& record, std::size_t from, std::size_t count) {
    record.erase(record.begin() + static_cast<long>(from),
                 record.begin() + static_cast<long>(from + count));
  };
  const Bytes whole = program();
  const std::size_t start_30 = test::valid_header().size() + 2 + 13 + 7;
  Bytes block_lost = whole;  // from the middle of line 30 to the middle of line 50
  block_lost.erase(block_lost.begin() + static_cast<long>(start_30 + 6),
                   block_lost.begin() + static_cast<long>(start_30 + 13 + 8 + 3));
  Bytes end_cut = whole;
  end_cut.erase(end_cut.end() - 2, end_cut.end());

  const Case cases[] = {
      {"undamaged", whole, "10 20 30 40 50 60 70 80"},
      {"a length byte 2 too small", at_line(30, [](Bytes& r) { r[2] -= 2; }),
       "10 20 [13] 40 50 60 70 80"},
      {"a length byte 2 too large", at_line(30, [](Bytes& r) { r[2] += 2; }),
       "10 20 [13] 40 50 60 70 80"},
      {"a byte lost", at_line(30, [&](Bytes& r) { erase(r, 5, 1); }), "10 20 [12] 40 50 60 70 80"},
      {"a byte added", at_line(30, [](Bytes& r) { r.insert(r.begin() + 6, 'X'); }),
       "10 20 [14] 40 50 60 70 80"},
      {"a run overwritten, over the end of one record and the head of the next",
       program([](unsigned line, Bytes& r) {
         if (line == 30) r[r.size() - 2] = r[r.size() - 1] = 0xAA;
         if (line == 40) r[0] = r[1] = r[2] = 0xAA;
       }),
       "10 20 [21] 50 60 70 80"},
      {"a block lost", block_lost, "10 20 [10] 60 70 80"},
      {"the end cut off", end_cut, "10 20 30 40 50 60 70 {4}"},
      {"a terminator overwritten in the last record", at_line(80, [](Bytes& r) { r[5] = 0; }),
       "10 20 30 40 50 60 70 [6.]"},
      {"a record running past the end, with records after it",
       at_line(60, [](Bytes& r) { r[2] = 0xF0; }), "10 20 30 40 50 [14] 70 80"},
      {"two faults: a length too small, a byte added", program([](unsigned line, Bytes& r) {
         if (line == 20) r[2] -= 1;
         if (line == 60) r.insert(r.begin() + 4, 'X');
       }),
       "10 [7] 30 40 50 [15] 70 80"},
  };
  for (const Case& c : cases) {
    const SalvageFraming framing = framed(c.image);
    EXPECT_EQ(written(framing, c.image), c.framing) << c.what;
    EXPECT_TRUE(accounts_exactly(framing, c.image)) << c.what;
  }
}

// A remark of n body bytes, its terminator the last.
Bytes remark(std::size_t n, unsigned char fill = 'Q') {
  Bytes body(n, fill);
  body[0] = 0xFE;
  body[1] = 0x59;
  body.back() = kLineTerminator;
  return body;
}

Bytes records_image(std::initializer_list<Bytes> records) {
  return test::image_with_records(test::concat(records));
}

// Lines 10 to 100, every body the same; `added` put into line 20 at `at`.
Bytes one_line_repeated(const Bytes& body, std::size_t at, unsigned char added) {
  Bytes records;
  for (unsigned line = 10; line <= 100; line += 10) {
    const Bytes record = test::record(line, body);
    const std::size_t split = line == 20 ? at : record.size();
    records.insert(records.end(), record.begin(), record.begin() + static_cast<long>(split));
    if (line == 20) records.push_back(added);
    records.insert(records.end(), record.begin() + static_cast<long>(split), record.end());
  }
  return test::image_with_records(records);
}

TEST(SalvageFramer, LineNumbersChooseWhereListingGoesOn) {
  // Line 30's body holds bytes that frame as a record ending at its
  // terminator; its length byte is damaged, so they are tried first.
  auto with_head_inside = [](unsigned char high, unsigned char low) {
    return program([=](unsigned line, Bytes& r) {
      if (line == 30) r = test::record(30, {0xFE, 0x59, high, low, 4, 'A', 'B', 'C', 0x0D});
      if (line == 30) r[2] -= 2;
    });
  };
  // A chance whole record at a restart: line 20's length is 2 short, and
  // its body ends in 00 19 F0, the head of a line 25 whose 240 bytes end on
  // a carriage return in line 60; the 5A 5A 1C after it head a frame up to
  // the end of line 70. Listed from there, 25 and 23130 would swallow lines
  // 30 to 70, 80 following them as a new program.
  Bytes chance_line_20 = test::record(20, {0xFE, 0x59, 'A', 0x00, 0x19, 0xF0, 0x0D});
  chance_line_20[2] -= 2;
  Bytes chance_body_60 = remark(64);
  chance_body_60[55] = kLineTerminator;
  chance_body_60[56] = chance_body_60[57] = 0x5A;
  chance_body_60[58] = 0x1C;
  const Bytes chance_whole = records_image(
      {test::record(10, remark(10)), chance_line_20, test::record(30, remark(57)),
       test::record(40, remark(57)), test::record(50, remark(57)), test::record(60, chance_body_60),
       test::record(70, remark(20)), test::record(80, remark(10)), test::record(90, remark(10))});
  // A fault hidden in a line the program never had: line 20 has a byte
  // added before its terminator, and before that its body holds 41 42 36,
  // the head of a line 16706 whose 57 bytes end on a carriage return in a
  // string of line 40; the 5A 5A 19 after it head a line 23130 that ends on
  // another in line 50, and the frame after that has no terminator.
  Bytes hidden_line_20 = test::record(20, {0xFE, 0x60, '"', 'A', 'B', 0x36, '"', ';', 0x0D});
  hidden_line_20.insert(hidden_line_20.end() - 1, 'X');
  const Bytes hidden =
      records_image({test::record(10, remark(10)), hidden_line_20, test::record(30, remark(30)),
                     test::record(40, test::concat({{0xFE, 0x60, '"'},
                                                    Bytes(10, 'Q'),
                                                    {0x0D, 0x5A, 0x5A, 0x19},
                                                    Bytes(10, 'Q'),
                                                    {'"', 0x0D}})),
                     test::record(50, test::concat({{0xFE, 0x60, '"'},
                                                    Bytes(6, 'R'),
                                                    {0x0D, 0x00, 0x00, 0x07},
                                                    Bytes(6, 'R'),
                                                    {'"', 0x0D}})),
                     test::record(60, remark(10)), test::record(70, remark(10))});
  // Damage before any line is listed: line 10's length is 2 short; 1000
  // and 1010 frame after it, up to 1020, which lacks its terminator. Line
  // 1010's remark holds the heads of lines 1 to 4, whose records frame
  // too: lower numbers, but no line listed before them to go on from.
  Bytes first_damaged = test::record(10, remark(10));
  first_damaged[2] -= 2;
  Bytes no_terminator_1020 = test::record(1020, remark(10));
  no_terminator_1020.back() = 'Q';
  const Bytes nothing_listed = records_image(
      {first_damaged, test::record(1000, remark(10)),
       test::record(1010, test::concat({{0xFE, 0x59, 'Q'},
                                        {0x00, 0x01, 0x02, 'A', 0x0D},
                                        {0x00, 0x02, 0x02, 'A', 0x0D},
                                        {0x00, 0x03, 0x02, 'A', 0x0D},
                                        {0x00, 0x04, 0x02, 'A', 0x0D},
                                        {'Q', 0x0D}})),
       no_terminator_1020, test::record(1030, remark(10)), test::record(1040, remark(10)),
       test::record(1050, remark(10)), test::record(1060, remark(10))});
  // Programs of a few lines one after another: after damage before any
  // line is listed, three lines and a new program of one that ends the
  // image; after damage past line 20, three lines below it and a new
  // program of two.
  const Bytes last_program_one_line =
      records_image({first_damaged, test::record(20, remark(10)), test::record(30, remark(10)),
                     test::record(40, remark(10)), test::record(5, remark(10))});
  Bytes third_damaged = test::record(30, remark(10));
  third_damaged[2] -= 2;
  const Bytes programs_below_the_last = records_image(
      {test::record(10, remark(10)), test::record(20, remark(10)), third_damaged,
       test::record(5, remark(10)), test::record(6, remark(10)), test::record(7, remark(10)),
       test::record(1, remark(10)), test::record(2, remark(10))});
  // Chance heads on both sides of the records after line 30's damage: one
  // in 30's body, of line 105, whose record ends with line 100; one in
  // line 80's body, of line 25, nearer above the last line listed than 40,
  // whose record ends with line 150, holding lines 90 to 150 (the records
  // after the two do not meet soon). Listed from the first that line 25
  // holds, lines 40 to 80 would be lost, though they lead up to it.
  auto head_ending = [](unsigned line, std::size_t from, std::size_t end) {
    return Bytes{static_cast<unsigned char>(line >> 8), static_cast<unsigned char>(line & 0xFF),
                 static_cast<unsigned char>(end - from - 3)};
  };
  std::vector<unsigned> after_30;
  for (unsigned line = 40; line <= 200; line += 10) after_30.push_back(line);
  std::vector<Bytes> around(after_30.size());
  for (std::size_t n = 0; n < after_30.size(); ++n)
    around[n] = test::record(after_30[n], remark(n == 4 ? 8 : 4 + n % 3));  // 80's as below
  auto start_of = [&](std::size_t n, std::size_t first) {
    for (std::size_t k = 0; k < n; ++k) first += around[k].size();
    return first;
  };
  // Line 80: 3 head bytes, FE 59, the chance head, Q Q and its terminator.
  const std::size_t line_80 = start_of(4, 0);
  around[4] = test::record(
      80, test::concat(
              {{0xFE, 0x59}, head_ending(25, line_80 + 5, start_of(12, 0)), {'Q', 'Q', 0x0D}}));
  // Line 30: 3 head bytes, FE 59 Q, the chance head, Q and its terminator.
  const std::size_t line_30_size = 11;
  Bytes chance_heads_30 = test::record(
      30, test::concat(
              {{0xFE, 0x59, 'Q'}, head_ending(105, 6, start_of(7, line_30_size)), {'Q', 0x0D}}));
  chance_heads_30[2] -= 2;
  Bytes chance_heads;
  for (const Bytes& record :
       {test::record(10, remark(10)), test::record(20, remark(10)), chance_heads_30})
    chance_heads.insert(chance_heads.end(), record.begin(), record.end());
  for (const Bytes& record : around)
    chance_heads.insert(chance_heads.end(), record.begin(), record.end());
  // Line 30's length byte is 38 too large: its frame ends on a carriage
  // return within line 60's remark, swallowing lines 40 and 50, and the
  // bytes after it, 51 51 02 51 51, frame a record without its terminator.
  Bytes swallowing_30 = test::record(30, remark(10));
  swallowing_30[2] += 38;
  Bytes remark_60 = remark(20);
  remark_60[8] = kLineTerminator;
  remark_60[11] = 2;
  const Bytes swallowing = records_image(
      {test::record(10, remark(10)), test::record(20, remark(10)), swallowing_30,
       test::record(40, remark(10)), test::record(50, remark(10)), test::record(60, remark_60),
       test::record(70, remark(10)), test::record(80, remark(10)), test::record(90, remark(10))});
  struct Case {
    const char* what;
    Bytes image;
    std::string framing;
  };
  const Case cases[] = {
      {"a length too large that ends on a carriage return within a later line, swallowing lines",
       swallowing, "10 20 [13] 40 50 60 70 80 90"},
      {"records leading up to a restart that a chance head nearer the last line holds",
       test::image_with_records(chance_heads),
       "10 20 [11] 40 50 60 70 80 90 100 110 120 130 140 150 160 170 180 190 200"},
      {"damage before any line listed: the first place, not the lowest line", nothing_listed,
       "[13] 1000 1010 [13] 1030 1040 1050 1060"},
      {"a new program of one line at the end of the image", last_program_one_line,
       "[13] 20 30 40 5"},
      // Line 1000 is not of 13 bytes: line 10's last two body bytes and
      // its terminator head a chance record of 16 bytes, which would end
      // where such a line does and be taken as the first place.
      {"a new program of one line at the end, at the first line of the one before",
       records_image({first_damaged, test::record(10, remark(12)), test::record(100, remark(11)),
                      test::record(10, remark(10))}),
       "[13] 10 100 10"},
      {"a line and a new program of one at the end, before any line listed",
       records_image({first_damaged, test::record(1000, remark(12)), test::record(5, remark(10))}),
       "[13] 1000 5"},
      {"lines below the last listed, then a new program", programs_below_the_last,
       "10 20 [13] 5 6 7 1 2"},
      // A new program begins at line 100, where the one before it ended.
      {"a new program at the last line listed, then a line above it",
       records_image({test::record(100, remark(10)), third_damaged, test::record(100, remark(10)),
                      test::record(1100, remark(10))}),
       "100 [13] 100 1100"},
      {"a jump up that the records after it do not follow", with_head_inside(0x23, 0x28),
       "10 20 [12] 40 50 60 70 80"},
      {"a drop that the records after it do not follow", with_head_inside(0x00, 0x05),
       "10 20 [12] 40 50 60 70 80"},
      {"a drop that the records after it follow: a new program",
       program([](unsigned line, Bytes& r) {
         if (line == 30) r[2] -= 2;
         if (line >= 40) r[1] = static_cast<unsigned char>(line - 35);
       }),
       "10 20 [13] 5 15 25 35 45"},
      {"a new program right after the damage, after one more line of the last",
       program([](unsigned line, Bytes& r) {
         if (line == 30) r[2] -= 2;
         if (line >= 50) r[1] = static_cast<unsigned char>(line - 45);
       }),
       "10 20 [13] 40 5 15 25 35"},
      // In high numbers, a first line far above the last one listed is no
      // line before a new program, even within twice it.
      {"a line far above the last before a new program, in high numbers",
       program([](unsigned line, Bytes& r) {
         r[0] = line < 50 ? 0x9C : 0x00;  // 40000 more, then the new program
         r[1] = static_cast<unsigned char>(line < 50 ? 0x40 + line : line - 45);
         if (line == 30) r[2] -= 2;
         if (line == 40) r[0] = 0xB3;  // line 45928
       }),
       "40010 40020 [21] 5 15 25 35"},
      // Line 30 ends in 00 1F 10: a head of line 31 whose body takes the
      // terminator and lines 40 and 50, up to the terminator of 50.
      {"records that frame within the first record of a restart",
       program([](unsigned line, Bytes& r) {
         if (line == 30) r = test::record(30, {0xFE, 0x59, 0x00, 0x1F, 0x10, 0x0D});
         if (line == 30) r[2] -= 1;
       }),
       "10 20 [9] 40 50 60 70 80"},
      // Line 30 ends in 00 2D 09: a head of line 45 whose body takes the
      // terminator and line 40, up to the terminator of 40.
      {"a record that frames within the first record of a restart, nearer the last line",
       program([](unsigned line, Bytes& r) {
         if (line == 30) r = test::record(30, {0xFE, 0x59, 0x00, 0x2D, 0x09, 0x0D});
         if (line == 30) r[2] -= 1;
       }),
       "10 20 [9] 40 50 60 70 80"},
      {"a chance whole record at a restart", chance_whole, "10 [10] 30 40 50 60 70 80 90"},
      // After line 300, damaged, the head of a line 9000 frames up to a
      // carriage return inside line 60, then a line 18248 within that
      // line, then a record without its terminator: two records far above
      // the last line listed are no surer than the four that frame from
      // line 50, a new program.
      {"two records far above the last line, before what does not frame",
       records_image({test::record(100, {'A', 0x0D}),
                      test::record(200, {'B', 0x0D}),
                      {0x01, 0x2C, 0x03, 'X', 'Y', 'Z', 'W'},
                      {0x23, 0x28, 14, 'a', 'b'},
                      test::record(50, {'C', 'D', 'E', 0x0D}),
                      test::record(60, {'"', 0x0D, 'G', 'H', 0x03, 'I', 'J', 0x0D, 'K', 'L', 0x02,
                                        'M', 'N', 0x0D}),
                      test::record(70, {'P', 0x0D}),
                      test::record(80, {'Q', 0x0D})}),
       "100 200 [12] 50 60 70 80"},
      {"a fault hidden in a line the program never had", hidden, "10 [13] 30 40 50 60 70"},
      // Line 80 has a byte added, and its body begins with its length: from
      // its second byte on, the head of a line 20486 that ends the image.
      {"a lone record at the end, from the head of the damaged one",
       program([](unsigned line, Bytes& r) {
         if (line == 80) r = test::record(80, {6, 'A', 'B', 'C', 'D', 0x0D});
         if (line == 80) r.insert(r.begin() + 6, 'X');
       }),
       "10 20 30 40 50 60 70 [10.]"},
      {"a lone good record at the end", program([](unsigned line, Bytes& r) {
         if (line == 70) r[2] -= 2;
       }),
       "10 20 30 40 50 60 [9] 80"},
      // The same lone record numbered far above the last line listed: as
      // likely body bytes as a line, and taken it would hide their damage.
      {"a lone record at the end, far above the last line listed",
       program([](unsigned line, Bytes& r) {
         if (line == 70) r[2] -= 2;
         if (line == 80) r[0] = 0x03;  // line 848
       }),
       "10 20 30 40 50 60 [15.]"},
      // Lines 40010 to 40080: twice the last line listed is above any line,
      // so the gap alone bounds how far above it a lone record may be.
      {"a lone good record at the end, in high numbers", program([](unsigned line, Bytes& r) {
         r[0] = 0x9C;  // 40000 more
         r[1] = static_cast<unsigned char>(0x40 + line);
         if (line == 70) r[2] -= 2;
       }),
       "40010 40020 40030 40040 40050 40060 [9] 40080"},
      {"a lone record at the end, within twice the last line but far above it",
       program([](unsigned line, Bytes& r) {
         r[0] = 0x9C;
         r[1] = static_cast<unsigned char>(0x40 + line);
         if (line == 70) r[2] -= 2;
         if (line == 80) r[0] = 0xB3;  // line 45968
       }),
       "40010 40020 40030 40040 40050 40060 [15.]"},
      // Framed from a wrong byte, lines that are all the same frame again
      // and again: PRINT "<CR> <CR>" with a carriage return added, and
      // PRINT "<CR><CR>**A* *" with a quote added.
      {"a program whose lines are all the same",
       one_line_repeated({0xFE, 0x60, '"', 0x0D, ' ', 0x0D, '"', 0x0D}, 4, 0x0D),
       "10 [12] 30 40 50 60 70 80 90 100"},
      {"a program whose lines are all the same, framed again every other line",
       one_line_repeated({0xFE, 0x60, '"', 0x0D, 0x0D, '*', '*', 'A', '*', ' ', '*', '"', 0x0D}, 6,
                         '"'),
       "10 [17] 30 40 50 60 70 80 90 100"},
  };
  for (const Case& c : cases) {
    const SalvageFraming framing = framed(c.image);
    EXPECT_EQ(written(framing, c.image), c.framing) << c.what;
    EXPECT_TRUE(accounts_exactly(framing, c.image)) << c.what;
  }
}

// The searches for records inside a record look at every byte of it:
// the records are found wherever they start in it. Its other bytes are
// zeros, which point at no terminator, so that the searches pass over
// them eight at a time.
TEST(SalvageFramer, RecordsInsideARecordAreFoundAtEveryOffset) {
  // Lines 100 to 340 after the program: the searches take eight bytes at
  // once only where a longest record fits after them.
  Bytes tail;
  std::string tail_lines;
  for (unsigned line = 100; line <= 340; line += 10) {
    const Bytes record = test::record(line, remark(10));
    tail.insert(tail.end(), record.begin(), record.end());
    tail_lines += ' ';
    tail_lines += std::to_string(line);
  }
  // Lines 10 and 20, N bytes skipped, then `lines` and the tail.
  auto expected = [&](std::size_t skipped, const char* lines) {
    std::string framing = "10 20 [";
    framing += std::to_string(skipped);
    framing += "] ";
    framing += lines;
    framing += tail_lines;
    return framing;
  };
  for (std::size_t body = 3; body <= 40; ++body) {
    // Line 30's length byte is 40 too large, as in the table above (where
    // 38 are), its body `body` bytes: lines 40 and 50 start that far into
    // its frame. They are of 14 bytes, so that no byte before them points
    // at their terminator by chance.
    Bytes swallowing_30 = test::record(30, remark(body, 0x00));
    swallowing_30[2] += 40;
    Bytes remark_60 = remark(20);
    remark_60[8] = kLineTerminator;
    remark_60[11] = 2;
    const Bytes swallowing =
        records_image({test::record(10, remark(10)), test::record(20, remark(10)), swallowing_30,
                       test::record(40, remark(11)), test::record(50, remark(11)),
                       test::record(60, remark_60), test::record(70, remark(10)),
                       test::record(80, remark(10)), test::record(90, remark(10)), tail});
    EXPECT_EQ(written(framed(swallowing), swallowing), expected(3 + body, "40 50 60 70 80 90"))
        << "swallowed after " << body << " body bytes";
    // Line 30 is a byte short, and its body holds 00 1F L: the head of a
    // line 31 whose body takes `body` more bytes, the terminator and lines
    // 40 and 50, the first of which starts that far into it.
    Bytes inner_30 = {0xFE, 0x59, 0x00, 0x1F, static_cast<unsigned char>(body + 16)};
    inner_30.resize(inner_30.size() + body, 0x00);
    inner_30.push_back(kLineTerminator);
    Bytes records;
    for (const auto& [line, line_body] : kProgram) {
      Bytes record = test::record(line, line == 30 ? inner_30 : line_body);
      if (line == 30) record[2] -= 1;
      records.insert(records.end(), record.begin(), record.end());
    }
    const Bytes inner = records_image({records, tail});
    EXPECT_EQ(written(framed(inner), inner), expected(9 + body, "40 50 60 70 80"))
        << "inside the restart after " << body << " body bytes";
  }
}

// Images whose records all have their terminator and fit: framed as
// frame_records frames them, whatever their line numbers.
TEST(SalvageFramer, UndamagedImagesAreFramedAsToday) {
  std::vector<Bytes> images;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) images.push_back(bench::program_image(seed));
  images.push_back(bench::synthetic_image("plausible", 200000, 3));
  images.push_back(bench::synthetic_image("constants", 100000, 3));
  std::mt19937 random(11);
  for (int n = 0; n < 200; ++n) {  // random bodies and line numbers, out of order and repeated
    Bytes records;
    for (int r = static_cast<int>(random() % 60); r > 0; --r) {
      Bytes body(random() % 255);
      for (unsigned char& b : body) b = static_cast<unsigned char>(random());
      body.push_back(kLineTerminator);
      const unsigned line = random() % 4 == 0 ? 10 : static_cast<unsigned>(random() % 65536);
      const Bytes record = test::record(line, body);
      records.insert(records.end(), record.begin(), record.end());
    }
    images.push_back(test::image_with_records(records));
  }
  for (const Bytes& image : images) {
    const SalvageFraming framing = framed(image);
    ASSERT_TRUE(accounts_exactly(framing, image));
    const std::span<const unsigned char> records =
        std::span<const unsigned char>(image).subspan(framing.records_start);
    const Framed plain = frame_records(records, SIZE_MAX);
    ASSERT_EQ(plain.bytes, records.size());
    EXPECT_EQ(framing.records.size(), plain.records);
    EXPECT_TRUE(framing.skipped.empty());
    EXPECT_FALSE(framing.cut_short);
  }
}

// Damaged programs, of every shape, records of random items, random bytes,
// and programs with runs of random bytes in them.
std::vector<Bytes> damaged_images() {
  std::vector<Bytes> images;
  for (std::uint64_t seed = 1; seed <= 400; ++seed)
    images.push_back(bench::damaged_image(seed).bytes);
  for (std::uint64_t seed = 1; seed <= 100; ++seed) {
    images.push_back(bench::damaged_image(bench::ProgramShape::kOneLineRepeated, seed).bytes);
    images.push_back(bench::damaged_image(bench::ProgramShape::kRough, seed).bytes);
  }
  images.push_back(bench::synthetic_image("random", 300000, 5));
  std::mt19937 random(17);
  for (int n = 0; n < 100; ++n) {
    Bytes bytes(random() % 5000);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    images.push_back(test::image_with_records(bytes));
    Bytes spliced = bench::program_image(static_cast<std::uint64_t>(n) + 1000);
    for (int runs = 3; runs > 0; --runs) {
      const std::size_t at = 20 + random() % (spliced.size() - 20);
      for (std::size_t k = at; k < std::min(spliced.size(), at + random() % 600); ++k)
        spliced[k] = static_cast<unsigned char>(random());
    }
    images.push_back(spliced);
  }
  return images;
}

TEST(SalvageFramer, EveryByteIsListedSkippedOrCutShortOnce) {
  for (const Bytes& image : damaged_images()) {
    const SalvageFraming framing = framed(image);
    ASSERT_TRUE(accounts_exactly(framing, image));
  }
}

// The same framing however the bytes come: from memory or from a source in
// pieces of any size, in windows of any size, in runs cut short by limits.
TEST(SalvageFramer, FramingDoesNotDependOnWindowsOrLimits) {
  std::uint64_t seed = 0;
  for (const Bytes& image : damaged_images()) {
    const SalvageFraming expected = framed(image);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{300}, std::size_t{4096}}) {
      if (piece == 1 && image.size() > 20000) continue;  // slow, and no more telling
      test::FailingSource source(image, image.size(), piece);
      bench::Driving driving;
      driving.seed = ++seed;
      const SalvageFraming got = bench::salvage_framing(source, driving);
      ASSERT_EQ(got, expected) << "image of " << image.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(SalvageFramer, StepsTellTheirRangesAndWaitForBytes) {
  // Line 20's terminator gone: a range of its 7 bytes, then line 30.
  const Bytes image = program([](unsigned line, Bytes& r) {
    if (line == 20) r.back() = 'X';
  });
  const std::span<const unsigned char> records =
      std::span<const unsigned char>(image).subspan(test::valid_header().size() + 2);
  SalvageFramer framer;
  EXPECT_EQ(framer.last_line(), std::nullopt);
  EXPECT_EQ(framer.next(records.first(0), false, SIZE_MAX, SIZE_MAX).kind, SalvageKind::kNeedMore);
  SalvageStep step = framer.next(records, true, SIZE_MAX, SIZE_MAX);
  EXPECT_EQ(step.kind, SalvageKind::kRecords);
  EXPECT_EQ(step.records, 1u);
  EXPECT_EQ(framer.last_line(), 10u);
  std::span<const unsigned char> rest = records.subspan(step.bytes);
  // Short of kSalvageLookahead and not at the end: only the first byte of
  // line 20 is known to be skipped, then more is needed.
  step = framer.next(rest, false, SIZE_MAX, SIZE_MAX);
  EXPECT_EQ(step.kind, SalvageKind::kSkipped);
  EXPECT_EQ(step.bytes, 1u);
  EXPECT_TRUE(step.range_begins);
  EXPECT_FALSE(step.range_ends);
  rest = rest.subspan(1);
  EXPECT_EQ(framer.next(rest, false, SIZE_MAX, SIZE_MAX).kind, SalvageKind::kNeedMore);
  step = framer.next(rest, true, SIZE_MAX, SIZE_MAX);
  EXPECT_EQ(step.kind, SalvageKind::kSkipped);
  EXPECT_FALSE(step.range_begins);
  EXPECT_TRUE(step.range_ends);
  EXPECT_TRUE(step.goes_on);
  EXPECT_EQ(step.bytes, 6u);
  EXPECT_EQ(step.range_bytes, 7u);
  EXPECT_EQ(framer.last_line(), 10u);
  rest = rest.subspan(6);
  // Runs within limits: one record at most, then none in 3 bytes.
  step = framer.next(rest, true, 1, kLongestRecord);
  EXPECT_EQ(step.kind, SalvageKind::kRecords);
  EXPECT_EQ(step.records, 1u);
  EXPECT_EQ(framer.last_line(), 30u);
  rest = rest.subspan(step.bytes);
  EXPECT_EQ(framer.next(rest, true, SIZE_MAX, 3).kind, SalvageKind::kFull);
  EXPECT_EQ(framer.next(rest, true, 0, SIZE_MAX).kind, SalvageKind::kFull);
  step = framer.next(rest, true, SIZE_MAX, SIZE_MAX);
  EXPECT_EQ(step.records, 5u);
  EXPECT_EQ(framer.next(rest.subspan(step.bytes), true, SIZE_MAX, SIZE_MAX).kind,
            SalvageKind::kEnded);
}

}  // namespace
}  // namespace pelmora
