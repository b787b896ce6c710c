// What an observer is told: each item's kind, its text in the listing and
// its bytes in the image, and each line, record by record.
#include <gtest/gtest.h>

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
  std::uint64_t first;
  std::uint64_t past;
};

struct ItemCase {
  const char* what;
  Bytes record;
  std::vector<Expected> items;
};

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

class Recording final : public ListObserver {
 public:
  void item(const ListedItem& item) override { items.push_back(item); }
  void line(const ListedLine& line) override {
    lines.push_back(line);
    items_per_line.push_back(items.size());
  }
  std::vector<ListedItem> items;
  std::vector<ListedLine> lines;
  std::vector<std::size_t> items_per_line;  // items told by the end of each line
};

TEST(Observer, TableOfItemSpans) {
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
  Bytes records;
  for (const ItemCase& c : cases) records.insert(records.end(), c.record.begin(), c.record.end());
  const Bytes image = test::image_with_records(records);
  Recording seen;
  ListOptions options;
  options.observer = &seen;
  std::string listing;
  ASSERT_EQ(list_image(image, listing, options), ListStatus::kCompleted);
  ASSERT_EQ(seen.lines.size(), std::size(cases));

  std::uint64_t record_offset = image.size() - records.size();
  std::uint64_t line_offset = 0;
  std::size_t item = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ItemCase& c = cases[i];
    const ListedLine& line = seen.lines[i];
    EXPECT_EQ(line.number, c.record[0] * 256u + c.record[1]) << c.what;
    EXPECT_EQ(line.image_offset, record_offset) << c.what;
    EXPECT_EQ(line.record_size, c.record.size()) << c.what;
    EXPECT_EQ(line.listing_offset, line_offset) << c.what;
    EXPECT_EQ(listing.substr(line.listing_offset + line.text_size, 2), "\r\n") << c.what;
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
  std::string plain;
  ASSERT_EQ(list_image(image, plain), ListStatus::kCompleted);
  EXPECT_EQ(plain, listing);
}

}  // namespace
}  // namespace pelmora
