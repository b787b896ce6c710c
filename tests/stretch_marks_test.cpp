// What an observer is told: each item's kind, its text in the listing and
// its bytes in the image, and each line, record by record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelmora/pelmora.h"
#include "test_image.h"

namespace pelmora {
namespace {

using test::Bytes;

// An item as a row gives it: its kind, its text, and its bytes as positions
// in its record.
struct Expected {
  // Compared with the reported kind before the text and byte checks, whose failure messages name
  // the row and the expected text.
  ItemKind kind;
  // The text exactly as the listing writes it, with the spaces that are written around a keyword
  // or after an integer, as in " THEN " or "100 ".
  const char* text;
  // Counted from the record's first byte, with the end exclusive: the line number is 0 to 2, the
  // length byte at 2 is no item's, and the body starts at 3.
  std::uint64_t first;
  std::uint64_t past;
  // The number, code or integer the item stands for. Rows for text and decimals leave it 0, and
  // the test then demands 0.
  unsigned value = 0;
  // Set where an item takes the terminator as its own operand; past then equals the record's size,
  // since no byte is left to end the line.
  bool overrun = false;
};

// The record is given whole, head and terminator included, and the items are all it may yield: the
// test compares their number too, so a byte that no row item covers must be reported by none.
struct ItemCase {
  const char* what;
  Bytes record;
  std::vector<Expected> items;
};

// Used in failure messages only. The switch has no default, so a compiler that warns about
// unhandled enumerators points here when a kind is added.
const char* name(ItemKind kind) {
  switch (kind) {
    case ItemKind::kLineNumber:
      return "line number";
    case ItemKind::kKeyword:
      return "keyword";
    case ItemKind::kUndefinedCode:
      return "undefined code";
    case ItemKind::kControlByte:
      return "control byte";
    case ItemKind::kInteger:
      return "integer";
    case ItemKind::kDecimal:
      return "decimal";
    case ItemKind::kText:
      return "text";
  }
  return "?";
}

// Keeps what it is told, checking each run as it comes: each line's items
// are those within its text, in order, and the run holds no other.
class Recording final : public ListObserver {
 public:
  // Walks items and lines together in one pass. An item goes to the first line whose text ends at
  // or after the item's own end, which relies on both spans being in listing order. When no text
  // is written every place is 0, so a run's first line takes all its items; items_per_line means
  // nothing then and is not compared in that test.
  void listed(std::span<const ListedItem> run_items,
              std::span<const ListedLine> run_lines) override {
    ++runs;
    EXPECT_FALSE(run_lines.empty());
    std::size_t item = 0;
    for (const ListedLine& line : run_lines) {
      while (item < run_items.size() &&
             run_items[item].listing_offset + run_items[item].listing_size <=
                 line.listing_offset + line.text_size) {
        // The loop condition checks only the item's end. An item that starts before this line, in
        // the line break of the one above for example, is caught here.
        EXPECT_GE(run_items[item].listing_offset, line.listing_offset);
        items.push_back(run_items[item++]);
      }
      lines.push_back(line);
      // A running total over all runs, not a count for this line: lines with 2, 3 and 1 items give
      // 2, 5 and 6. A reader subtracts the total before the line.
      items_per_line.push_back(items.size());
    }
    // An item that ends past the last line's text is never consumed by the loop, so it shows up
    // here as a shortfall.
    EXPECT_EQ(item, run_items.size()) << "items past the run's last line";
  }
  void anomaly(const Anomaly& anomaly) override {
    anomalies.push_back(anomaly);
    // Records how far the lines had come when the anomaly arrived, so a test can check that the
    // anomaly's own line was told first.
    lines_before_anomaly.push_back(lines.size());
  }
  std::size_t runs = 0;
  std::vector<ListedItem> items;
  std::vector<ListedLine> lines;
  std::vector<std::size_t> items_per_line;  // items told by the end of each line
  std::vector<Anomaly> anomalies;
  std::vector<std::size_t> lines_before_anomaly;  // lines told before each anomaly
};

// Lists all rows as one image, so that each row also checks that offsets carry on correctly from
// the records and lines before it.
TEST(Observer, TableOfItemSpans) {
  const ItemCase cases[] = {
      {"a keyword and a letter",
       {0x00, 0x0A, 0x04, 0xFE, 0x60, 'A', 0x0D},
       {{ItemKind::kLineNumber, "10", 0, 2, 10},
        {ItemKind::kKeyword, "PRINT ", 3, 5, 0x60},
        {ItemKind::kText, "A", 5, 6}}},
      {"the space between a letter and a keyword is no item's",
       {0x00, 0x1E, 0x06, 0xFE, 0x56, 'A', 0xFE, 0x54, 0x0D},
       {{ItemKind::kLineNumber, "30", 0, 2, 30},
        {ItemKind::kKeyword, "IF ", 3, 5, 0x56},
        {ItemKind::kText, "A", 5, 6},
        {ItemKind::kKeyword, " THEN ", 6, 8, 0x54}}},
      {"a code without a keyword",
       {0x00, 0x50, 0x03, 0xFE, 0x0A, 0x0D},
       {{ItemKind::kLineNumber, "80", 0, 2, 80},
        {ItemKind::kUndefinedCode, "CMD(0A) ", 3, 5, 0x0A}}},
      {"a control byte",
       {0x00, 0x46, 0x03, 'A', 0x05, 0x0D},
       {{ItemKind::kLineNumber, "70", 0, 2, 70},
        {ItemKind::kText, "A", 3, 4},
        {ItemKind::kControlByte, "(05)", 4, 5, 0x05}}},
      {"an integer",
       {0x00, 0x3C, 0x06, 0xFE, 0x2B, 0x1F, 0x00, 0x64, 0x0D},
       {{ItemKind::kLineNumber, "60", 0, 2, 60},
        {ItemKind::kKeyword, "GOTO ", 3, 5, 0x2B},
        {ItemKind::kInteger, "100 ", 5, 8, 100}}},
      {"an integer whose low byte is the terminator: an overrun, its value as listed",
       {0x00, 0x41, 0x03, 0x1F, 0x01, 0x0D},
       {{ItemKind::kLineNumber, "65", 0, 2, 65}, {ItemKind::kInteger, "269 ", 3, 6, 269, true}}},
      {"a decimal constant",
       {0x00, 0x64, 0x09, 0x1D, 0x00, 0x03, 0x12, 0x34, 0x56, 0x78, 0x90, 0x0D},
       {{ItemKind::kLineNumber, "100", 0, 2, 100}, {ItemKind::kDecimal, "1234.57", 3, 11}}},
      {"a colon dropped before an apostrophe",
       {0x00, 0x28, 0x05, 'A', ':', '\'', 'X', 0x0D},
       {{ItemKind::kLineNumber, "40", 0, 2, 40},
        {ItemKind::kText, "A", 3, 4},
        {ItemKind::kText, "'X", 5, 7}}},
      {"a colon written",
       {0x00, 0xA0, 0x03, 'A', ':', 0x0D},
       {{ItemKind::kLineNumber, "160", 0, 2, 160},
        {ItemKind::kText, "A", 3, 4},
        {ItemKind::kText, ":", 4, 5}}},
      {"dropped fields write nothing",
       {0x00, 0x78, 0x07, 0x1C, 0x12, 0x34, 0x1E, 0x12, 'A', 0x0D},
       {{ItemKind::kLineNumber, "120", 0, 2, 120}, {ItemKind::kText, "A", 8, 9}}},
      {"a keyword whose code is the terminator",
       {0x00, 0xC8, 0x03, 'A', 0xFE, 0x0D},
       {{ItemKind::kLineNumber, "200", 0, 2, 200},
        {ItemKind::kText, "A", 3, 4},
        {ItemKind::kKeyword, "MEM$ ", 4, 6, 0x0D, true}}},
      {"no terminator: the line number alone",
       {0x00, 0x5A, 0x03, 'A', 'B', 'C'},
       {{ItemKind::kLineNumber, "90", 0, 2, 90}}},
      {"the largest line number",
       {0xFF, 0xFF, 0x01, 0x0D},
       {{ItemKind::kLineNumber, "65535", 0, 2, 65535}}},
  };
  // The records are joined without gaps; the walk below depends on this when it finds each record
  // by adding up sizes.
  Bytes records;
  for (const ItemCase& c : cases) records.insert(records.end(), c.record.begin(), c.record.end());
  const Bytes image = test::image_with_records(records);
  Recording seen;
  ListOptions options;
  options.observer = &seen;
  std::string listing;
  ASSERT_EQ(list_image(image, listing, options), ListStatus::kCompleted);
  // The loop indexes seen.lines by row, so a missing line has to stop the test here. It also shows
  // that the record without a terminator still counts as a line.
  ASSERT_EQ(seen.lines.size(), std::size(cases));

  // What precedes the records is the image's size less theirs, which holds as long as
  // image_with_records adds nothing after them.
  std::uint64_t record_offset = image.size() - records.size();
  std::uint64_t line_offset = 0;
  std::size_t item = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ItemCase& c = cases[i];
    const ListedLine& line = seen.lines[i];
    // The number is stored high byte first: 0xFF, 0xFF gives 255 * 256 + 255 = 65535.
    EXPECT_EQ(line.number, c.record[0] * 256u + c.record[1]) << c.what;
    EXPECT_EQ(line.image_offset, record_offset) << c.what;
    EXPECT_EQ(line.record_size, c.record.size()) << c.what;
    EXPECT_EQ(line.listing_offset, line_offset) << c.what;
    // text_size leaves out the line break, so the two characters after the text must be it. The
    // step to the next line's offset adds those 2 back.
    EXPECT_EQ(listing.substr(line.listing_offset + line.text_size, 2), "\r\n") << c.what;
    // The total up to this line less the items already checked is this line's own count. Asserted,
    // because the loop below reads that many items without another bounds check.
    ASSERT_EQ(seen.items_per_line[i] - item, c.items.size()) << c.what;
    for (const Expected& expected : c.items) {
      const ListedItem& got = seen.items[item++];
      EXPECT_EQ(got.kind, expected.kind) << c.what << ": " << name(expected.kind);
      EXPECT_EQ(listing.substr(got.listing_offset, got.listing_size), expected.text) << c.what;
      EXPECT_EQ(got.image_offset, record_offset + expected.first)
          << c.what << ": " << expected.text;
      EXPECT_EQ(got.image_offset + got.image_size, record_offset + expected.past)
          << c.what << ": " << expected.text;
      EXPECT_EQ(got.value, expected.value) << c.what << ": " << expected.text;
      EXPECT_EQ(got.overrun, expected.overrun) << c.what << ": " << expected.text;
    }
    record_offset += c.record.size();
    line_offset += line.text_size + 2;
  }
  // Observing must not change the text, so the same image listed without an observer has to match.
  std::string plain;
  ASSERT_EQ(list_image(image, plain), ListStatus::kCompleted);
  EXPECT_EQ(plain, listing);
}

// Records of every kind of item, some damaged, lines out of order now and
// then and integers naming lines that are there and lines that are not:
// enough of them to fill many runs. Made by a fixed linear congruential
// generator, so the same every time.
Bytes mixed_records(std::size_t count) {
  // The seed is fixed, and each draw depends on the ones before it: adding, removing or reordering
  // a call of next changes every record that follows.
  std::uint32_t state = 12345;
  auto next = [&state](std::uint32_t below) {
    state = state * 1664525u + 1013904223u;
    // The low bits of a generator modulo a power of two repeat after short periods, so the lowest
    // 8 are dropped. The 24 left cover the largest range asked for, 65536; below must not be 0.
    return (state >> 8) % below;
  };
  Bytes records;
  unsigned number = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // One record in about 40 halves the number and so goes backwards, as from 400 to 200; the
    // others add 10 and wrap past 65535.
    number = next(40) == 0 ? number / 2 : (number + 10) % 65536;
    Bytes body;
    // At most 23 items of at most 8 bytes make 184; with the odd 0x1F and the last byte a body has
    // at most 186, which fits its one length byte.
    const std::uint32_t items = next(24);
    for (std::uint32_t k = 0; k < items && body.size() < 230; ++k) {
      switch (next(8)) {
        case 0:
          // Any code at all, so codes without a keyword and the terminator's value 0x0D turn up as
          // well.
          body.insert(body.end(), {0xFE, static_cast<unsigned char>(next(256))});
          break;
        case 1: {
          // Half of the integers name the record's own line, which is sure to be there; the others
          // name any number, present or not.
          const unsigned target = next(2) == 0 ? number : next(65536);
          body.insert(body.end(), {0x1F, static_cast<unsigned char>(target >> 8),
                                   static_cast<unsigned char>(target & 0xFF)});
          break;
        }
        case 2:
          // The same 8-byte shape as the table's decimal row, with two bytes drawn. A braced list
          // is evaluated from left to right, so the two draws fall in the same order with every
          // compiler.
          body.insert(body.end(), {0x1D, 0x00, static_cast<unsigned char>(next(256)), 0x12,
                                   static_cast<unsigned char>(next(256)), 0x56, 0x78, 0x9A});
          break;
        case 3:
          // Values 0x00 to 0x1B, which stops short of 0x1C to 0x1F, the bytes that head fields
          // with operands in the table above.
          body.push_back(static_cast<unsigned char>(next(0x1C)));
          break;
        case 4:
          body.push_back(':');
          break;
        default:
          // One to 8 bytes from 0x20 to 0xFD, just below the 0xFE that heads a keyword. Three of
          // the eight draws end here, so runs of text are the commonest item.
          for (std::uint32_t n = next(8) + 1; n > 0; --n)
            body.push_back(static_cast<unsigned char>(0x20 + next(0xDE)));
      }
    }
    // Now and then the last item takes its operands from the terminator on.
    if (next(30) == 0) body.push_back(0x1F);
    // One record in about 50 ends in 'X' and so has no terminator. After a trailing 0x1F, the byte
    // pushed here becomes the first of the integer's two operand bytes.
    body.push_back(next(50) == 0 ? 'X' : 0x0D);
    const Bytes record = test::record(number, body);
    records.insert(records.end(), record.begin(), record.end());
  }
  // The image ends inside a last record.
  records.insert(records.end(), {0x00, 0x0A, 0x09, 0xFE});
  // The bytes just added claim a body of 9 but hold only one byte of it, which gives the one
  // record that is cut short.
  return records;
}

// Listed with and without helper threads, and in batches small enough for
// many of them.
struct Listed {
  std::string text;
  Recording seen;
};

// The result goes through a reference because ASSERT_EQ needs a function that returns void; a
// failure leaves this function only, not the calling test. out must be fresh, since Recording
// appends. options is a copy, so the caller's keeps its own observer.
void list_observed(const Bytes& image, ListOptions options, Listed& out) {
  options.observer = &out.seen;
  ASSERT_EQ(list_image(image, out.text, options), ListStatus::kCompleted);
}

TEST(Observer, HelperThreadsTellWhatTheCallerAloneTells) {
  const Bytes image = test::image_with_records(mixed_records(20000));
  Listed alone;
  list_observed(image, ListOptions{0}, alone);
  Listed with_helpers;
  list_observed(image, ListOptions{3}, with_helpers);
  std::string plain;
  ASSERT_EQ(list_image(image, plain), ListStatus::kCompleted);
  EXPECT_EQ(alone.text, plain);
  EXPECT_EQ(with_helpers.text, plain);
  // With only a few runs the comparison would hardly test the seams between them. The two run
  // counts are not compared with each other, only what the runs add up to.
  EXPECT_GT(alone.seen.runs, 20u) << "the image spans many runs";
  EXPECT_GT(with_helpers.seen.runs, 20u) << "the image spans many batches";

  // The sizes come first so that the indexing below stays in range; comparing item by item names
  // the first that differs instead of printing two huge vectors.
  ASSERT_EQ(with_helpers.seen.items.size(), alone.seen.items.size());
  for (std::size_t i = 0; i < alone.seen.items.size(); ++i)
    ASSERT_EQ(with_helpers.seen.items[i], alone.seen.items[i]) << "item " << i;
  ASSERT_EQ(with_helpers.seen.lines, alone.seen.lines);
  ASSERT_EQ(with_helpers.seen.items_per_line, alone.seen.items_per_line);
  ASSERT_EQ(with_helpers.seen.anomalies, alone.seen.anomalies);

  // Each anomaly is told once the run that holds its record has been, and
  // names its line (a record cut short is no line).
  const std::vector<ListedLine>& lines = alone.seen.lines;
  std::size_t kinds_seen = 0;
  bool seen[kAnomalyKinds] = {};
  for (const Recording* recording : {&alone.seen, &with_helpers.seen}) {
    for (std::size_t i = 0; i < recording->anomalies.size(); ++i) {
      const Anomaly& a = recording->anomalies[i];
      // Counted before the cut-short case is skipped, so that kind counts towards the 7 as well. A
      // kind found in both recordings counts once.
      if (!seen[static_cast<std::size_t>(a.kind)]) ++kinds_seen;
      seen[static_cast<std::size_t>(a.kind)] = true;
      if (a.kind == AnomalyKind::kCutShort) {
        EXPECT_FALSE(a.listed_line) << "anomaly " << i;
        continue;
      }
      ASSERT_TRUE(a.listed_line) << "anomaly " << i << " (" << to_string(a.kind) << ")";
      ASSERT_LT(*a.listed_line, recording->lines_before_anomaly[i])
          << "anomaly " << i << " (" << to_string(a.kind) << ") before the run of its record";
      // The lines of the caller-only listing serve for both recordings, as they were asserted
      // equal above.
      const ListedLine& line = lines[*a.listed_line];
      EXPECT_GE(a.offset, line.image_offset) << "anomaly " << i;
      EXPECT_LT(a.offset, line.image_offset + line.record_size) << "anomaly " << i;
      EXPECT_EQ(a.line, line.number) << "anomaly " << i;
    }
  }
  EXPECT_GE(kinds_seen, 7u) << "most kinds of anomaly are in the image";
}

TEST(Observer, UnderSalvageHelperThreadsTellWhatTheCallerAloneTells) {
  // Every 40th record's length byte two short: some 500 skipped ranges.
  Bytes records = mixed_records(20000);
  std::size_t damaged = 0;
  for (std::size_t at = 0, n = 0; at < records.size(); ++n) {
    // Read before the damage, so the walk steps by the record's true size. The last, cut-short
    // record still has its length byte; its claimed 12 bytes take at past the end and stop the
    // loop.
    const std::size_t size = 3u + records[at + 2];  // its head, and its body's length
    if (n % 40 == 39) {
      // A length of 1, from a body that is the terminator alone, wraps to 255, so such a record
      // claims too much instead of too little.
      records[at + 2] = static_cast<unsigned char>(records[at + 2] - 2);
      ++damaged;
    }
    at += size;
  }
  const Bytes image = test::image_with_records(records);
  Listed alone;
  ListOptions options{0};
  options.salvage = true;
  list_observed(image, options, alone);
  Listed with_helpers;
  options.threads = 3;
  list_observed(image, options, with_helpers);
  EXPECT_EQ(with_helpers.text, alone.text);
  ASSERT_EQ(with_helpers.seen.items.size(), alone.seen.items.size());
  for (std::size_t i = 0; i < alone.seen.items.size(); ++i)
    ASSERT_EQ(with_helpers.seen.items[i], alone.seen.items[i]) << "item " << i;
  ASSERT_EQ(with_helpers.seen.lines, alone.seen.lines);
  ASSERT_EQ(with_helpers.seen.anomalies, alone.seen.anomalies);

  // Each range is told after the run of the line before it, and a batch
  // holds many: the ranges do not cut the listing into as many runs.
  std::size_t ranges = 0;
  for (const Recording* recording : {&alone.seen, &with_helpers.seen}) {
    // Reset for each recording, so the checks after the loop use the count from the listing with
    // helpers.
    ranges = 0;
    for (std::size_t i = 0; i < recording->anomalies.size(); ++i) {
      const Anomaly& a = recording->anomalies[i];
      if (a.kind != AnomalyKind::kSkipped) continue;
      ++ranges;
      ASSERT_TRUE(a.listed_line);
      EXPECT_LT(*a.listed_line, recording->lines_before_anomaly[i]) << "range " << ranges;
      const ListedLine& before = recording->lines[*a.listed_line];
      // A skipped range begins exactly where the last listed record ends, so no byte between them
      // goes unreported.
      EXPECT_EQ(a.offset, before.image_offset + before.record_size) << "range " << ranges;
    }
  }
  // Half is a loose floor: with 500 records damaged, at least 250 ranges must be found for the
  // checks above to mean something.
  EXPECT_GE(ranges, damaged / 2);
  // If each range ended a run there would be about as many runs as ranges; 500 ranges must come
  // with fewer than 125 runs.
  EXPECT_LT(with_helpers.seen.runs, ranges / 4);
}

TEST(Observer, ToldTheItemKindsAskedForOrAnomaliesAlone) {
  const Bytes image = test::image_with_records(mixed_records(3000));
  Listed every;
  list_observed(image, ListOptions{0}, every);
  // From nearly everything down to nothing; with the empty set the lines and anomalies must still
  // all arrive.
  const ItemKinds asked[] = {
      ItemKinds::all().without(ItemKind::kText),
      ItemKinds{ItemKind::kInteger},
      ItemKinds{ItemKind::kLineNumber, ItemKind::kControlByte},
      ItemKinds{},
  };
  for (const ItemKinds kinds : asked) {
    for (unsigned threads : {0u, 2u}) {
      ListOptions options{threads};
      options.observed_items = kinds;
      Listed some;
      list_observed(image, options, some);
      EXPECT_EQ(some.text, every.text);
      // Filtering the full recording gives the expected items with their order and places
      // unchanged, so leaving kinds out must not shift the offsets of the rest.
      std::vector<ListedItem> expected;
      for (const ListedItem& item : every.seen.items)
        if (kinds.contains(item.kind)) expected.push_back(item);
      EXPECT_EQ(some.seen.items, expected) << "kinds " << kinds.bits() << ", " << threads;
      EXPECT_EQ(some.seen.lines, every.seen.lines) << "kinds " << kinds.bits() << ", " << threads;
      EXPECT_EQ(some.seen.anomalies, every.seen.anomalies);
    }
  }
  EXPECT_GT(every.seen.items.size(), 10000u);

  // Lines alone, told no anomaly: the listing looks for none.
  for (unsigned threads : {0u, 2u}) {
    ListOptions lines_only{threads};
    lines_only.observe_anomalies = false;
    Listed seen;
    list_observed(image, lines_only, seen);
    EXPECT_EQ(seen.text, every.text);
    EXPECT_EQ(seen.seen.lines, every.seen.lines);
    EXPECT_EQ(seen.seen.items, every.seen.items);
    EXPECT_TRUE(seen.seen.anomalies.empty());
  }

  ListOptions anomalies_only{2};
  // No run may be told at all, which is why runs must be 0, yet the anomalies must equal those
  // told along with lines.
  anomalies_only.observe_lines = false;
  Listed alone;
  list_observed(image, anomalies_only, alone);
  EXPECT_EQ(alone.text, every.text);
  EXPECT_EQ(alone.seen.runs, 0u);
  EXPECT_EQ(alone.seen.anomalies, every.seen.anomalies);
}

// Without the text, the same walk: the same items, lines, anomalies and
// report, each item and line with no place in a listing, and nothing for
// the sink.
TEST(Observer, WithoutTheTextTellsTheSameWithNoPlaceInAListing) {
  const Bytes image = test::image_with_records(mixed_records(20000));
  for (const bool salvage : {false, true}) {
    for (const unsigned threads : {0u, 1u, 3u}) {
      const std::string where = "threads " + std::to_string(threads) + (salvage ? ", salvage" : "");
      ListOptions options{threads};
      options.salvage = salvage;
      // Each listing gets a report of its own, so that the one made without text can be compared
      // with the one made with it.
      ImageReport listed_report;
      options.report = &listed_report;
      Listed with_text;
      list_observed(image, options, with_text);
      ImageReport walked_report;
      options.report = &walked_report;
      options.write_text = false;
      Listed without;
      list_observed(image, options, without);
      EXPECT_TRUE(without.text.empty()) << where;
      EXPECT_GT(without.seen.runs, 20u) << where;
      // Only the places in the listing are set to 0 in these copies; image offsets, sizes, values
      // and numbers must still match exactly.
      std::vector<ListedItem> items = with_text.seen.items;
      for (ListedItem& item : items) item.listing_offset = item.listing_size = 0;
      std::vector<ListedLine> lines = with_text.seen.lines;
      for (ListedLine& line : lines) line.listing_offset = line.text_size = 0;
      EXPECT_EQ(without.seen.items, items) << where;
      EXPECT_EQ(without.seen.lines, lines) << where;
      EXPECT_EQ(without.seen.anomalies, with_text.seen.anomalies) << where;
      EXPECT_EQ(walked_report, listed_report) << where;
    }
  }
}

// Digests each run into the bytes of its items and lines, and tells them to
// a Recording when they arrive; every other run's bytes it takes with it,
// the rest it leaves to be written over.
class Digesting final : public ListObserver {
 public:
  // Lays out two counts, then the items, then the lines, as raw bytes. assign replaces whatever
  // out holds, which matters because digested leaves some strings with their old contents.
  void digest(std::span<const ListedItem> items, std::span<const ListedLine> lines,
              std::string& out) const override {
    const std::size_t counts[2] = {items.size(), lines.size()};
    out.assign(reinterpret_cast<const char*>(counts), sizeof counts);
    out.append(reinterpret_cast<const char*>(items.data()), items.size_bytes());
    out.append(reinterpret_cast<const char*>(lines.data()), lines.size_bytes());
  }
  // Reads back the layout digest wrote. The listing offsets in a digest lack listing_shift, so it
  // is added to items and lines alike before they are passed on; image offsets need no change.
  void digested(std::string& digest, std::uint64_t listing_shift) override {
    std::size_t counts[2];
    // Copied out with memcpy, not read through a cast pointer, as a string's bytes are not objects
    // of these types.
    std::memcpy(counts, digest.data(), sizeof counts);
    std::vector<ListedItem> items(counts[0]);
    std::vector<ListedLine> lines(counts[1]);
    // A run may hold no item: no copy then, from a vector with no data.
    if (!items.empty())
      std::memcpy(items.data(), digest.data() + sizeof counts, counts[0] * sizeof(ListedItem));
    std::memcpy(lines.data(), digest.data() + sizeof counts + counts[0] * sizeof(ListedItem),
                counts[1] * sizeof(ListedLine));
    for (ListedItem& item : items) item.listing_offset += listing_shift;
    for (ListedLine& line : lines) line.listing_offset += listing_shift;
    seen.listed(items, lines);
    // listed has already counted this run, so the second, fourth and so on are taken. The swap
    // hands back an empty string, so the listing has to cope with both an emptied digest and a
    // used one.
    if (seen.runs % 2 == 0) taken.emplace_back().swap(digest);
  }
  // Passed to the same Recording as the digests, so lines_before_anomaly shows where anomalies
  // fall among them.
  void anomaly(const Anomaly& anomaly) override { seen.anomaly(anomaly); }

  Recording seen;
  std::vector<std::string> taken;
};

TEST(Observer, DigestsArriveInOrderInPlaceOfTheRunsTheyWereMadeOf) {
  const Bytes image = test::image_with_records(mixed_records(20000));
  for (const bool salvage : {false, true}) {
    for (const unsigned threads : {0u, 1u, 3u}) {
      ListOptions options{threads};
      options.salvage = salvage;
      // The same subset is asked for in both listings, so digests are also checked against runs
      // from which items were left out.
      options.observed_items = ItemKinds{ItemKind::kInteger, ItemKind::kKeyword};
      Listed told;
      list_observed(image, options, told);
      Digesting digesting;
      options.observer = &digesting;
      options.digest_lines = true;
      std::string text;
      ASSERT_EQ(list_image(image, text, options), ListStatus::kCompleted);
      const std::string where = "threads " + std::to_string(threads) + (salvage ? ", salvage" : "");
      EXPECT_EQ(text, told.text) << where;
      EXPECT_GT(digesting.seen.runs, 20u) << where;
      // Digesting must not change how the listing is cut into runs: one digest for each run that
      // would have been told.
      EXPECT_EQ(digesting.seen.runs, told.seen.runs) << where;
      EXPECT_EQ(digesting.seen.items, told.seen.items) << where;
      EXPECT_EQ(digesting.seen.lines, told.seen.lines) << where;
      EXPECT_EQ(digesting.seen.anomalies, told.seen.anomalies) << where;
      EXPECT_EQ(digesting.seen.lines_before_anomaly, told.seen.lines_before_anomaly) << where;
    }
  }
}

// Throws from the digest of the first run past the image's middle, as
// told by the run alone: no memory, or an error of its own.
class ThrowingDigests final : public ListObserver {
 public:
  ThrowingDigests(std::uint64_t middle, bool out_of_memory)
      : middle_(middle), out_of_memory_(out_of_memory) {}
  void digest(std::span<const ListedItem>, std::span<const ListedLine> lines,
              std::string&) const override {
    // Decides from the run's last line and keeps no state, so the result does not depend on the
    // order in which runs are digested. back() needs a run with at least one line.
    if (lines.back().image_offset <= middle_) return;
    if (out_of_memory_) throw std::bad_alloc();
    throw std::runtime_error("digest");
  }

 private:
  std::uint64_t middle_;
  bool out_of_memory_;
};

TEST(Observer, AnExceptionFromADigestEndsTheListing) {
  const Bytes image = test::image_with_records(mixed_records(20000));
  for (const unsigned threads : {0u, 3u}) {
    ListOptions options{threads};
    options.digest_lines = true;
    // Half the image's size lets earlier runs be digested first, so the exception comes in the
    // middle of the work.
    ThrowingDigests no_memory(image.size() / 2, true);
    options.observer = &no_memory;
    std::string text;
    // bad_alloc is turned into a status and does not reach the caller as an exception.
    EXPECT_EQ(list_image(image, text, options), ListStatus::kOutOfMemory) << threads;
    ThrowingDigests failing(image.size() / 2, false);
    options.observer = &failing;
    // Any other exception reaches the caller of list_image. EXPECT_THROW sees only what is thrown
    // on this thread, so with helpers the error has to be carried over to it.
    EXPECT_THROW(list_image(image, text, options), std::runtime_error) << threads;
  }
}

}  // namespace
}  // namespace pelmora
