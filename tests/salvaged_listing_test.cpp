// Salvage through the library's calls: the lines that come back after
// planted damage, and the ranges reported skipped, on every pass.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pelmora/pelmora.h"
#include "test_image.h"

namespace pelmora {
namespace {

using test::Bytes;

// Eight lines of a program, as records, and where each starts in the image.
struct Program {
  std::vector<Bytes> records;
  Bytes image() const {
    Bytes all;
    for (const Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
    return test::image_with_records(all);
  }
  // Where record k starts in image().
  std::uint64_t offset(std::size_t k) const {
    std::uint64_t at = test::image_with_records({}).size();
    for (std::size_t i = 0; i < k; ++i) at += records[i].size();
    return at;
  }
};

Program eight_lines() {
  const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  const auto line = [](unsigned number, Bytes body) {
    body.push_back(0x0D);
    return test::record(number, body);
  };
  return {{
      line(10, test::concat({{0xFE, 0x60}, text("\"HELLO\"")})),
      line(20, {0xFE, 0x2B, 0x1F, 0x00, 0x46}),
      line(30, test::concat({{0xFE, 0x60}, text("\"MIDDLE LINE\"")})),
      line(40, text("A=1")),
      line(50, {0xFE, 0x60, 'A'}),
      line(60, text("B=2")),
      line(70, test::concat({{0xFE, 0x60}, text("\"END\"")})),
      line(80, {0xFE, 0x5F}),
  }};
}

struct Skip {
  std::uint64_t offset;
  std::uint64_t bytes;
  std::optional<unsigned> line;  // of the last line listed before it
};

struct SalvageCase {
  const char* what;
  Bytes image;
  std::vector<unsigned> lines;  // listed, in order
  std::vector<Skip> skipped;
  bool cut_short = false;  // the last record is cut short
};

std::vector<unsigned> numbers_of(const std::string& listing) {
  std::vector<unsigned> numbers;
  for (std::size_t at = 0; at < listing.size();) {
    numbers.push_back(static_cast<unsigned>(std::stoul(listing.substr(at))));
    at = listing.find("\r\n", at) + 2;
  }
  return numbers;
}

std::vector<SalvageCase> cases() {
  const Program p = eight_lines();
  const std::vector<unsigned> all = {10, 20, 30, 40, 50, 60, 70, 80};
  const std::vector<unsigned> but_30 = {10, 20, 40, 50, 60, 70, 80};
  std::vector<SalvageCase> rows;
  rows.push_back({"undamaged: listed as without salvage", p.image(), all, {}});
  {
    Program q = p;
    q.records[2][2] -= 2;  // its length byte two too small
    rows.push_back({"a length byte two too small",
                    q.image(),
                    but_30,
                    {{p.offset(2), p.records[2].size(), 20}}});
  }
  {
    Program q = p;
    q.records[2][2] += 2;  // two too large: it ends inside the next record
    rows.push_back({"a length byte two too large",
                    q.image(),
                    but_30,
                    {{p.offset(2), p.records[2].size(), 20}}});
  }
  {
    Program q = p;
    q.records[2].erase(q.records[2].begin() + 6);  // a byte of its body lost
    rows.push_back({"a byte lost inside a record",
                    q.image(),
                    but_30,
                    {{p.offset(2), p.records[2].size() - 1, 20}}});
  }
  {
    Program q = p;
    q.records[2].insert(q.records[2].begin() + 6, 'Z');  // a byte added to its body
    rows.push_back({"a byte added inside a record",
                    q.image(),
                    but_30,
                    {{p.offset(2), p.records[2].size() + 1, 20}}});
  }
  {
    Program q = p;
    for (std::size_t i = 0; i < 3; ++i) q.records[4][i] = 0xAA;  // its head overwritten
    rows.push_back({"a run of bytes overwritten over a record's head",
                    q.image(),
                    {10, 20, 30, 40, 60, 70, 80},
                    {{p.offset(4), p.records[4].size(), 40}}});
  }
  {
    // From the middle of line 30 to the middle of line 60.
    const Bytes whole = p.image();
    const std::uint64_t from = p.offset(2) + 5;
    const std::uint64_t to = p.offset(5) + 3;
    Bytes image(whole.begin(), whole.begin() + static_cast<long>(from));
    image.insert(image.end(), whole.begin() + static_cast<long>(to), whole.end());
    rows.push_back({"a block of bytes lost",
                    image,
                    {10, 20, 70, 80},
                    {{p.offset(2), p.offset(6) - (to - from) - p.offset(2), 20}}});
  }
  {
    // Line 30's length 29 too large ends on a carriage return in line
    // 70's string, past lines 40 to 60; the bytes after it frame a record
    // whose last byte, in line 90, is no terminator.
    Program q = p;
    q.records[2][2] += 29;
    q.records[6] = test::record(70, {0xFE, 0x60, '"', 'E', 0x0D, 'D', '"', 0x0D});
    q.records.push_back(test::record(90, {'A', '=', '1', '2', 0x0D}));
    q.records.push_back(test::record(100, {'A', '=', '1', 0x0D}));
    rows.push_back({"a length too large that ends within a later line, past lines it swallowed",
                    q.image(),
                    {10, 20, 40, 50, 60, 70, 80, 90, 100},
                    {{p.offset(2), p.records[2].size(), 20}}});
  }
  {
    const Bytes whole = p.image();
    rows.push_back({"the end cut off",
                    Bytes(whole.begin(), whole.end() - 2),
                    {10, 20, 30, 40, 50, 60, 70},
                    {},
                    true});
  }
  {
    Program q = p;
    q.records[0][2] -= 2;
    q.records[5].insert(q.records[5].begin() + 4, 'Z');
    rows.push_back({"two faults",
                    q.image(),
                    {20, 30, 40, 50, 70, 80},
                    {{p.offset(0), p.records[0].size(), std::nullopt},
                     {p.offset(5), p.records[5].size() + 1, 50}}});
  }
  return rows;
}

TEST(SalvagedListing, TableOfPlantedFaults) {
  for (const SalvageCase& c : cases()) {
    for (unsigned threads : {0u, 2u}) {
      ImageReport report;
      ListOptions options{threads};
      options.salvage = true;
      options.report = &report;
      std::string listing;
      ASSERT_EQ(list_image(c.image, listing, options), ListStatus::kCompleted) << c.what;
      EXPECT_EQ(numbers_of(listing), c.lines) << c.what;
      std::vector<Anomaly> skips;
      bool cut_short = false;
      for (const Anomaly& a : report.anomalies) {
        EXPECT_NE(a.kind, AnomalyKind::kNoTerminator) << c.what;
        if (a.kind == AnomalyKind::kSkipped) skips.push_back(a);
        cut_short |= a.kind == AnomalyKind::kCutShort;
      }
      EXPECT_EQ(cut_short, c.cut_short) << c.what;
      ASSERT_EQ(skips.size(), c.skipped.size()) << c.what;
      for (std::size_t i = 0; i < skips.size(); ++i) {
        EXPECT_EQ(skips[i].offset, c.skipped[i].offset) << c.what << ", range " << i;
        EXPECT_EQ(skips[i].value, c.skipped[i].bytes) << c.what << ", range " << i;
        EXPECT_EQ(skips[i].line, c.skipped[i].line) << c.what << ", range " << i;
        EXPECT_FALSE(skips[i].to_the_end) << c.what;
        EXPECT_TRUE(is_damage(skips[i].kind));
      }
      // The same through a source that hands the image out in small pieces.
      std::size_t at = 0;
      CallbackSource pieces([&](std::span<unsigned char> buffer) -> std::optional<std::size_t> {
        const std::size_t size = std::min<std::size_t>({buffer.size(), c.image.size() - at, 5});
        std::copy_n(c.image.begin() + static_cast<long>(at), size, buffer.begin());
        at += size;
        return size;
      });
      ImageReport from_pieces;
      options.report = &from_pieces;
      std::string piecewise;
      StringSink sink(piecewise);
      ASSERT_EQ(list_image(pieces, sink, options), ListStatus::kCompleted) << c.what;
      EXPECT_EQ(piecewise, listing) << c.what;
      EXPECT_EQ(from_pieces, report) << c.what;
    }
  }
}

TEST(SalvagedListing, ARangeToTheEndAndAnUndamagedImageInMany) {
  // A record without its terminator, and nothing that frames after it.
  const Bytes image = test::image_with_records(
      test::concat({test::record(10, {'A', 0x0D}), test::record(20, {'B', 'C', 'D', 'E'})}));
  ImageReport report;
  ListOptions options;
  options.salvage = true;
  options.report = &report;
  std::string listing;
  ASSERT_EQ(list_image(image, listing, options), ListStatus::kCompleted);
  EXPECT_EQ(listing, "10 A\r\n");
  ASSERT_EQ(report.anomalies.size(), 1u);
  EXPECT_EQ(report.anomalies[0].kind, AnomalyKind::kSkipped);
  EXPECT_TRUE(report.anomalies[0].to_the_end);
  EXPECT_EQ(report.anomalies[0].value, 7u);
  EXPECT_EQ(explain(report.anomalies[0]), "7 bytes frame no record, to the end of the image");
  Anomaly one = report.anomalies[0];
  one.value = 1;
  one.to_the_end = false;
  EXPECT_EQ(explain(one), "1 byte frames no record; the listing goes on at byte " +
                              std::to_string(one.offset + 1));

  // Many undamaged records, lines out of order among them: the same listing.
  Bytes records;
  for (unsigned i = 0; i < 100000; ++i) {  // 700 KB: the helpers start
    const Bytes r = test::record((i * 7919) % 65536, {0xFE, 0x60, 'X', 0x0D});
    records.insert(records.end(), r.begin(), r.end());
  }
  const Bytes many = test::image_with_records(records);
  std::string plain;
  ASSERT_EQ(list_image(many, plain), ListStatus::kCompleted);
  for (unsigned threads : {0u, 3u}) {
    ListOptions salvaging{threads};
    salvaging.salvage = true;
    std::string salvaged;
    ASSERT_EQ(list_image(many, salvaged, salvaging), ListStatus::kCompleted);
    EXPECT_EQ(salvaged, plain) << threads << " threads";
  }
}

}  // namespace
}  // namespace pelmora
