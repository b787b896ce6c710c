/*
 * Pins keyword_name at chosen codes, then walks the 256 byte values to count those
 * keyword_is_undefined accepts and to bound the length of their texts.
 */
#include "listing/keyword_table.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmora {
namespace {

TEST(KeywordTable, KnownEntries) {
  struct Entry {
    unsigned char code;
    const char* text;
  };
  static const Entry entries[] = {
      {0x00, "RESERVED"}, {0x0D, "MEM$"}, {0x25, "RANDOMIZE"}, {0x45, "ON"},     {0x46, "DELDBL"},
      {0x54, " THEN"},    {0x55, "ON"},   {0x60, "PRINT"},     {0x6F, "CURCLE"}, {0x76, " ELSE"},
      {0xA1, " AND"},     {0xA2, " OR"},  {0xA5, " XOR"},      {0xA7, "EVAL"},   {0xF2, "HEX$"},
      {0x01, "???"},      {0x39, "???"},  {0x63, "???"},       {0xFF, "???"},
  };
  for (const Entry& e : entries)
    EXPECT_STREQ(keyword_name(e.code), e.text) << "code " << int(e.code);
}

TEST(KeywordTable, SeventyNineCodesHaveNoKeywordAndNoTextIsLongerThanNine) {
  int undefined = 0;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int code = 0; code < 256; ++code) {
    const std::string text = keyword_name(static_cast<unsigned char>(code));
    if (keyword_is_undefined(static_cast<unsigned char>(code))) ++undefined;
    EXPECT_LE(text.size(), 9u) << "code " << code;
  }
  EXPECT_EQ(undefined, 79);
}

}  // namespace
}  // namespace pelmora
