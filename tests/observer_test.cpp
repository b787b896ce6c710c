// What an observer is told: each item's kind, its text in the listing and
// its bytes in the image, and each line, record by record.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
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
  ItemKind kind;
  const char* text;
  // Positions count from the record's first byte, and past is exclusive: the line number is 0 to
  // 2, and an integer at 5 to 8 takes bytes 5, 6 and 7. Byte 2, the count of the bytes after it,
  // belongs to no item.
  std::uint64_t first;
  std::uint64_t past;
};

// One whole record, with its number, its count and, save in the case without one, its terminator,
// and the items it must give in the order they are told.
struct ItemCase {
  const char* what;
  Bytes record;
  std::vector<Expected> items;
};

// Used only to label failures. The switch has no default, so a compiler that checks enum switches
// can point at a kind added later; the last return serves a value that matches no case.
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

// Leaves wants_runs() and wants_text_items() as the base class has them and is told one item and
// one line at a time. Its vectors are what the tests check the table against and what they compare
// RunRecording with.
class Recording final : public ListObserver {
 public:
  void item(const ListedItem& item) override { items.push_back(item); }
  void line(const ListedLine& line) override {
    lines.push_back(line);
    // A running total, not a count for this line: lines of 3 and 4 items leave 3 and 7. It works
    // because a line is told after its own items.
    items_per_line.push_back(items.size());
  }
  void anomaly(const Anomaly& anomaly) override { anomalies.push_back(anomaly); }
  std::vector<ListedItem> items;
  std::vector<ListedLine> lines;
  std::vector<std::size_t> items_per_line;  // items told by the end of each line
  std::vector<Anomaly> anomalies;
};

TEST(Observer, TableOfItemSpans) {
  // A span may take in the terminator: where FE at position 4 is followed by 0D at 5, that 0D is
  // the keyword's code, so the item ends at 6 with the record. A colon dropped or a field that
  // writes nothing leaves a gap between spans instead.
  const ItemCase cases[] = {
      {"a keyword and a letter",
       {0x00, 0x0A, 0x04, 0xFE, 0x60, 'A', 0x0D},
       {{ItemKind::kLineNumber, "10", 0, 2},
        {ItemKind::kKeyword, "PRINT ", 3, 5},
        {ItemKind::kText, "A", 5, 6}}},
      {"the space between a letter and a keyword is no item's",
       {0x00, 0x1E, 0x06, 0xFE, 0x56, 'A', 0xFE, 0x54, 0x0D},
       {{ItemKind::kLineNumber, "30", 0, 2},
        {ItemKind::kKeyword, "IF ", 3, 5},
        {ItemKind::kText, "A", 5, 6},
        {ItemKind::kKeyword, " THEN ", 6, 8}}},
      {"a code without a keyword",
       {0x00, 0x50, 0x03, 0xFE, 0x0A, 0x0D},
       {{ItemKind::kLineNumber, "80", 0, 2}, {ItemKind::kUndefinedCode, "CMD(0A) ", 3, 5}}},
      {"a control byte",
       {0x00, 0x46, 0x03, 'A', 0x05, 0x0D},
       {{ItemKind::kLineNumber, "70", 0, 2},
        {ItemKind::kText, "A", 3, 4},
        {ItemKind::kControlByte, "(05)", 4, 5}}},
      {"an integer",
       {0x00, 0x3C, 0x06, 0xFE, 0x2B, 0x1F, 0x00, 0x64, 0x0D},
       {{ItemKind::kLineNumber, "60", 0, 2},
        {ItemKind::kKeyword, "GOTO ", 3, 5},
        {ItemKind::kInteger, "100 ", 5, 8}}},
      {"a decimal constant",
       {0x00, 0x64, 0x09, 0x1D, 0x00, 0x03, 0x12, 0x34, 0x56, 0x78, 0x90, 0x0D},
       {{ItemKind::kLineNumber, "100", 0, 2}, {ItemKind::kDecimal, "1234.57", 3, 11}}},
      {"a colon dropped before an apostrophe",
       {0x00, 0x28, 0x05, 'A', ':', '\'', 'X', 0x0D},
       {{ItemKind::kLineNumber, "40", 0, 2},
        {ItemKind::kText, "A", 3, 4},
        {ItemKind::kText, "'X", 5, 7}}},
      {"a colon written",
       {0x00, 0xA0, 0x03, 'A', ':', 0x0D},
       {{ItemKind::kLineNumber, "160", 0, 2},
        {ItemKind::kText, "A", 3, 4},
        {ItemKind::kText, ":", 4, 5}}},
      {"dropped fields write nothing",
       {0x00, 0x78, 0x07, 0x1C, 0x12, 0x34, 0x1E, 0x12, 'A', 0x0D},
       {{ItemKind::kLineNumber, "120", 0, 2}, {ItemKind::kText, "A", 8, 9}}},
      {"a keyword whose code is the terminator",
       {0x00, 0xC8, 0x03, 'A', 0xFE, 0x0D},
       {{ItemKind::kLineNumber, "200", 0, 2},
        {ItemKind::kText, "A", 3, 4},
        {ItemKind::kKeyword, "MEM$ ", 4, 6}}},
      {"no terminator: the line number alone",
       {0x00, 0x5A, 0x03, 'A', 'B', 'C'},
       {{ItemKind::kLineNumber, "90", 0, 2}}},
      {"the largest line number",
       {0xFF, 0xFF, 0x01, 0x0D},
       {{ItemKind::kLineNumber, "65535", 0, 2}}},
  };
  // All the records go into one image, so each offset past the first record also tests that
  // positions carry over from record to record.
  Bytes records;
  for (const ItemCase& c : cases) records.insert(records.end(), c.record.begin(), c.record.end());
  const Bytes image = test::image_with_records(records);
  Recording seen;
  ListOptions options;
  options.observer = &seen;
  std::string listing;
  ASSERT_EQ(list_image(image, listing, options), ListStatus::kCompleted);
  ASSERT_EQ(seen.lines.size(), std::size(cases));

  // The records are the tail of the image, so the first one is found from the end, whatever stands
  // before it.
  std::uint64_t record_offset = image.size() - records.size();
  std::uint64_t line_offset = 0;
  std::size_t item = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ItemCase& c = cases[i];
    const ListedLine& line = seen.lines[i];
    // The number is stored high byte first: 00 1E gives 30 and FF FF gives 65535.
    EXPECT_EQ(line.number, c.record[0] * 256u + c.record[1]) << c.what;
    EXPECT_EQ(line.image_offset, record_offset) << c.what;
    EXPECT_EQ(line.record_size, c.record.size()) << c.what;
    EXPECT_EQ(line.listing_offset, line_offset) << c.what;
    // text_size leaves out the line end, which must follow the text at once. That is why
    // line_offset moves on by text_size + 2 below.
    EXPECT_EQ(listing.substr(line.listing_offset + line.text_size, 2), "\r\n") << c.what;
    // item still holds the total before this line, so the difference is this line's own count. It
    // must match before the loop below, which advances item by the expected number and would
    // otherwise read the wrong items for each later case.
    ASSERT_EQ(seen.items_per_line[i] - item, c.items.size()) << c.what;
    for (const Expected& expected : c.items) {
      const ListedItem& got = seen.items[item++];
      EXPECT_EQ(got.kind, expected.kind) << c.what << ": " << name(expected.kind);
      EXPECT_EQ(listing.substr(got.listing_offset, got.listing_size), expected.text) << c.what;
      EXPECT_EQ(got.image_offset, record_offset + expected.first)
          << c.what << ": " << expected.text;
      EXPECT_EQ(got.image_offset + got.image_size, record_offset + expected.past)
          << c.what << ": " << expected.text;
    }
    record_offset += c.record.size();
    line_offset += line.text_size + 2;
  }
  // Watching must not change the listing, so the same image listed without an observer gives the
  // same text.
  std::string plain;
  ASSERT_EQ(list_image(image, plain), ListStatus::kCompleted);
  EXPECT_EQ(plain, listing);
}

// Told a run of records at a time: keeps what it is told as Recording
// does, so that the two can be compared, and checks each run as it comes.
class RunRecording final : public ListObserver {
 public:
  explicit RunRecording(bool text_items = true) : text_items_(text_items) {}
  // Asks for run() in place of item() and line(), which therefore count as failures here.
  bool wants_runs() const override { return true; }
  bool wants_text_items() const override { return text_items_; }
  void item(const ListedItem&) override { ADD_FAILURE() << "item() told to an observer of runs"; }
  void line(const ListedLine&) override { ADD_FAILURE() << "line() told to an observer of runs"; }
  // Copies the items and lines out of the spans, so the comparisons after the listing don't depend
  // on the spans' storage. The vectors grow over all runs, which keeps items_per_line a total from
  // the start of the listing, as in Recording.
  void run(std::span<const ListedItem> run_items, std::span<const ListedLine> run_lines) override {
    ++runs;
    EXPECT_FALSE(run_lines.empty());
    // Each line's items are those within its text, in order, and the run
    // holds no other.
    std::size_t item = 0;
    // Both spans are walked once, side by side. A line at 0 with 10 bytes of text takes the items
    // that end at 10 or before; one that starts at 12, after the line end, waits for the next
    // line. An item that began before its line fails the check inside the loop.
    for (const ListedLine& line : run_lines) {
      while (item < run_items.size() &&
             run_items[item].listing_offset + run_items[item].listing_size <=
                 line.listing_offset + line.text_size) {
        EXPECT_GE(run_items[item].listing_offset, line.listing_offset);
        items.push_back(run_items[item++]);
      }
      lines.push_back(line);
      items_per_line.push_back(items.size());
    }
    EXPECT_EQ(item, run_items.size()) << "items past the run's last line";
  }
  // Both vectors grow together, so index i in lines_before_anomaly belongs to anomaly i.
  void anomaly(const Anomaly& anomaly) override {
    anomalies.push_back(anomaly);
    lines_before_anomaly.push_back(lines.size());
  }
  std::size_t runs = 0;
  std::vector<ListedItem> items;
  std::vector<ListedLine> lines;
  std::vector<std::size_t> items_per_line;
  std::vector<Anomaly> anomalies;
  std::vector<std::size_t> lines_before_anomaly;  // lines told before each anomaly

 private:
  bool text_items_;
};

// Records of every kind of item, some damaged, lines out of order now and
// then and integers naming lines that are there and lines that are not:
// enough of them to fill many runs. Made by a fixed linear congruential
// generator, so the same every time.
Bytes mixed_records(std::size_t count) {
  std::uint32_t state = 12345;
  // Gives 0 to below - 1, so below must not be 0. The state wraps at 32 bits, and the shift drops
  // the lowest bits, which repeat after short periods in such a generator.
  auto next = [&state](std::uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  };
  Bytes records;
  unsigned number = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // One record in about 40 halves the number, as from 400 to 200, which puts it out of order.
    // The others step by 10 and wrap so that the number fits two bytes: 65530 becomes 4.
    number = next(40) == 0 ? number / 2 : (number + 10) % 65536;
    Bytes body;
    // At most 23 items of at most 8 bytes make 184 bytes, and one or two more follow, so the
    // record's one-byte count can hold the length.
    const std::uint32_t items = next(24);
    for (std::uint32_t k = 0; k < items && body.size() < 230; ++k) {
      switch (next(8)) {
        case 0:
          // Any second byte may come up: codes with a keyword, codes without one, and 0D, the
          // terminator's own value.
          body.insert(body.end(), {0xFE, static_cast<unsigned char>(next(256))});
          break;
        case 1: {
          // Half of the integers name the record they stand in, a line that is surely there; the
          // rest name any number.
          const unsigned target = next(2) == 0 ? number : next(65536);
          body.insert(body.end(), {0x1F, static_cast<unsigned char>(target >> 8),
                                   static_cast<unsigned char>(target & 0xFF)});
          break;
        }
        case 2:
          // Eight bytes, as in the table's decimal constant, with any exponent. The last byte, 9A,
          // has a nibble above 9.
          body.insert(body.end(), {0x1D, 0x00, static_cast<unsigned char>(next(256)), 0x12,
                                   static_cast<unsigned char>(next(256)), 0x56, 0x78, 0x9A});
          break;
        case 3:
          // Stays below 1C, 1D, 1E and 1F, which take operands, but can give 0D in the middle of a
          // body.
          body.push_back(static_cast<unsigned char>(next(0x1C)));
          break;
        case 4:
          body.push_back(':');
          break;
        default:
          // One to eight bytes from 20 to FD, so a text run never holds FE and starts no keyword,
          // though it may hold a colon or an apostrophe.
          for (std::uint32_t n = next(8) + 1; n > 0; --n)
            body.push_back(static_cast<unsigned char>(0x20 + next(0xDE)));
      }
    }
    // Now and then the last item takes its operands from the terminator on.
    if (next(30) == 0) body.push_back(0x1F);
    // About one record in 50 ends without its terminator.
    body.push_back(next(50) == 0 ? 'X' : 0x0D);
    const Bytes record = test::record(number, body);
    records.insert(records.end(), record.begin(), record.end());
  }
  // The image ends inside a last record.
  records.insert(records.end(), {0x00, 0x0A, 0x09, 0xFE});
  return records;
}

TEST(Observer, RunsTellWhatItemsAndLinesTell) {
  const Bytes image = test::image_with_records(mixed_records(20000));
  Recording one_by_one;
  RunRecording by_runs;
  std::string listed[3];
  ListOptions options;
  options.observer = &one_by_one;
  ASSERT_EQ(list_image(image, listed[0], options), ListStatus::kCompleted);
  options.observer = &by_runs;
  ASSERT_EQ(list_image(image, listed[1], options), ListStatus::kCompleted);
  ASSERT_EQ(list_image(image, listed[2]), ListStatus::kCompleted);
  EXPECT_EQ(listed[1], listed[0]);
  EXPECT_EQ(listed[2], listed[0]);
  // With a single run, nothing would show that offsets and order hold from one run to the next.
  EXPECT_GT(by_runs.runs, 20u) << "the image spans many runs";

  // The sizes must agree first, since the loop indexes both vectors by the length of one.
  ASSERT_EQ(by_runs.items.size(), one_by_one.items.size());
  for (std::size_t i = 0; i < one_by_one.items.size(); ++i) {
    const ListedItem& a = one_by_one.items[i];
    const ListedItem& b = by_runs.items[i];
    ASSERT_EQ(b.kind, a.kind) << "item " << i;
    ASSERT_EQ(b.listing_offset, a.listing_offset) << "item " << i;
    ASSERT_EQ(b.listing_size, a.listing_size) << "item " << i;
    ASSERT_EQ(b.image_offset, a.image_offset) << "item " << i;
    ASSERT_EQ(b.image_size, a.image_size) << "item " << i;
  }
  ASSERT_EQ(by_runs.lines.size(), one_by_one.lines.size());
  for (std::size_t i = 0; i < one_by_one.lines.size(); ++i) {
    const ListedLine& a = one_by_one.lines[i];
    const ListedLine& b = by_runs.lines[i];
    ASSERT_EQ(b.number, a.number) << "line " << i;
    ASSERT_EQ(b.image_offset, a.image_offset) << "line " << i;
    ASSERT_EQ(b.record_size, a.record_size) << "line " << i;
    ASSERT_EQ(b.listing_offset, a.listing_offset) << "line " << i;
    ASSERT_EQ(b.text_size, a.text_size) << "line " << i;
    ASSERT_EQ(by_runs.items_per_line[i], one_by_one.items_per_line[i]) << "line " << i;
  }

  // The same anomalies, each told once the run that holds its record has
  // been (a record cut short is no line).
  ASSERT_EQ(by_runs.anomalies.size(), one_by_one.anomalies.size());
  std::size_t kinds_seen = 0;
  bool seen[kAnomalyKinds] = {};
  for (std::size_t i = 0; i < one_by_one.anomalies.size(); ++i) {
    const Anomaly& a = one_by_one.anomalies[i];
    const Anomaly& b = by_runs.anomalies[i];
    ASSERT_EQ(b.kind, a.kind) << "anomaly " << i;
    ASSERT_EQ(b.offset, a.offset) << "anomaly " << i;
    ASSERT_EQ(b.line, a.line) << "anomaly " << i;
    ASSERT_EQ(b.value, a.value) << "anomaly " << i;
    // Counts each kind once, at its first anomaly; the check at the end then shows that the
    // records were varied enough.
    if (!seen[static_cast<std::size_t>(a.kind)]) ++kinds_seen;
    seen[static_cast<std::size_t>(a.kind)] = true;
    if (a.kind == AnomalyKind::kCutShort) continue;
    const std::size_t told = by_runs.lines_before_anomaly[i];
    ASSERT_GT(told, 0u) << "anomaly " << i;
    // The last line told must reach past the anomaly's byte. If its record starts at 100 and has
    // 20 bytes, an anomaly at 119 passes and one at 120 fails, as its record would not have been
    // told yet.
    EXPECT_GE(by_runs.lines[told - 1].image_offset + by_runs.lines[told - 1].record_size,
              a.offset + 1)
        << "anomaly " << i << " (" << to_string(a.kind) << ") before the run of its record";
  }
  EXPECT_GE(kinds_seen, 7u) << "most kinds of anomaly are in the image";
}

TEST(Observer, RunsWithoutTextItemsLeaveOutTheTextItemsAlone) {
  const Bytes image = test::image_with_records(mixed_records(3000));
  Recording one_by_one;
  RunRecording without_text(false);
  std::string listed[2];
  ListOptions options;
  options.observer = &one_by_one;
  ASSERT_EQ(list_image(image, listed[0], options), ListStatus::kCompleted);
  options.observer = &without_text;
  ASSERT_EQ(list_image(image, listed[1], options), ListStatus::kCompleted);
  EXPECT_EQ(listed[1], listed[0]);
  // The expected items are the full recording without its text items, in the same order.
  std::vector<ListedItem> others;
  std::size_t text_items = 0;
  for (const ListedItem& item : one_by_one.items) {
    if (item.kind == ItemKind::kText) {
      ++text_items;
    } else {
      others.push_back(item);
    }
  }
  // Makes sure there was plenty to leave out; without text items both recordings would agree
  // anyway.
  EXPECT_GT(text_items, 1000u);
  ASSERT_EQ(without_text.items.size(), others.size());
  for (std::size_t i = 0; i < others.size(); ++i) {
    ASSERT_EQ(without_text.items[i].kind, others[i].kind) << "item " << i;
    ASSERT_EQ(without_text.items[i].listing_offset, others[i].listing_offset) << "item " << i;
    ASSERT_EQ(without_text.items[i].image_offset, others[i].image_offset) << "item " << i;
  }
  // Leaving out text items must cost no line and no anomaly.
  EXPECT_EQ(without_text.lines.size(), one_by_one.lines.size());
  EXPECT_EQ(without_text.anomalies.size(), one_by_one.anomalies.size());
}

}  // namespace
}  // namespace pelmora
