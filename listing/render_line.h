// The line renderer's one body, over a record whose special bytes have been
// found: the listing text of the record in record_buffer (everything but
// the line end). render_records (render_records.h) calls it, with marks
// that are told where each item's text lies in the listing and its bytes in
// the record, or with none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "image/format.h"
#include "image/framing.h"
#include "listing/keyword_table.h"
#include "listing/number.h"
#include "listing/special_bytes.h"
#include "listing/text_bounds.h"
#include "pelmora/pelmora.h"

namespace pelmora {

// Marks that are told nothing: the listing's own. Marks have
//   item(kind, text_begin, text_end, first, past, value)
// with the item's text in the listing, its bytes at record positions
// [first, past) and what it stands for (ListedItem::value); past may lie
// beyond the terminator, where a damaged record's last item takes its
// operands.
//   overrun(first)
// when the item at record position first, the last, took operands from the
// terminator on (a damaged record); and, from render_records,
//   begin_record(at)                 before a record at bytes[at]
//   end_record(at, size, line, text_end)  after it, its text at [line, text_end)
// and, from the passes, around each stretch of records rendered at once,
//   begin_stretch(bytes, image_offset, out, listing_offset)
//   end_stretch(taken)               the stretch took taken.records records,
//                                    bytes[0, taken.bytes)
struct NoMarks {
  void item(ItemKind, const char*, const char*, std::size_t, std::size_t, unsigned) const {}
  void overrun(std::size_t) const {}
  void begin_record(std::size_t) const {}
  void end_record(std::size_t, std::size_t, const char*, const char*) const {}
  void begin_stretch(std::span<const unsigned char>, std::uint64_t, const char*,
                     std::uint64_t) const {}
  void end_stretch(Framed) const {}
};

namespace render_detail {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

inline bool is_upper(unsigned char b) { return static_cast<unsigned char>(b - 'A') <= 'Z' - 'A'; }

// What a keyword code writes, ready to copy: the text and its space, or the
// placeholder for a code without one. Derived from keyword_table.
struct alignas(16) KeywordText {
  char text[15];  // the longest is 10
  unsigned char length;
};
static_assert(sizeof(KeywordText) <= kCopySlack && kNumberRoom <= kCopySlack,
              "a keyword's and a number's whole-word writes stay within the slack");

inline constexpr std::array<KeywordText, 256> kKeywordText = [] {
  std::array<KeywordText, 256> table{};
  for (int code = 0; code < 256; ++code) {
    KeywordText& out = table[code];
    const char* name = keyword_name(static_cast<unsigned char>(code));
    std::size_t length = 0;
    if (keyword_is_undefined(static_cast<unsigned char>(code))) {
      for (char c : {'C', 'M', 'D', '(', kHexDigits[code >> 4], kHexDigits[code & 15], ')'}) {
        out.text[length++] = c;
      }
    } else {
      while (name[length] != '\0') {
        out.text[length] = name[length];
        ++length;
      }
    }
    out.text[length++] = ' ';
    out.length = static_cast<unsigned char>(length);
  }
  return table;
}();

// "00" to "99", two characters each.
inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

[[gnu::always_inline]] inline char* write_pair(unsigned value, char* out) {
  std::memcpy(out, &kDigitPairs[2 * value], 2);
  return out + 2;
}

// Writes value (0 to 65535) in decimal and returns the end.
[[gnu::always_inline]] inline char* write_unsigned(unsigned value, char* out) {
  if (value < 100) {
    if (value < 10) {
      *out = static_cast<char>('0' + value);
      return out + 1;
    }
    return write_pair(value, out);
  }
  if (value < 10000) {
    if (value < 1000) {
      *out++ = static_cast<char>('0' + value / 100);
    } else {
      out = write_pair(value / 100, out);
    }
    return write_pair(value % 100, out);
  }
  *out++ = static_cast<char>('0' + value / 10000);
  value %= 10000;
  out = write_pair(value / 100, out);
  return write_pair(value % 100, out);
}

// "(XX)" for each control byte.
inline constexpr std::array<std::array<char, 4>, kFirstPlainByte> kControlText = [] {
  std::array<std::array<char, 4>, kFirstPlainByte> table{};
  for (std::size_t b = 0; b < table.size(); ++b)
    table[b] = {'(', kHexDigits[b >> 4], kHexDigits[b & 15], ')'};
  return table;
}();

// The item kind of each keyword code.
inline constexpr std::array<ItemKind, 256> kKeywordItem = [] {
  std::array<ItemKind, 256> table{};
  for (int code = 0; code < 256; ++code) {
    table[code] = keyword_is_undefined(static_cast<unsigned char>(code)) ? ItemKind::kUndefinedCode
                                                                         : ItemKind::kKeyword;
  }
  return table;
}();

}  // namespace render_detail

// Writes the line of the record in record_buffer (everything but the line
// end) at out, which has room for kMaxLineText bytes, and returns its end,
// telling marks of each item, in order, and of a last item that overran.
// Reads record_buffer only, within the margins past the terminator that
// image/format.h gives. Without kWriteText it writes nothing and tells
// marks the same items, each with no text, at out.
// REQUIRES: special holds record_buffer's special bytes up to its size.
template <bool kWriteText = true, typename Marks>
[[gnu::always_inline]] inline char* render_line_special(const LineRecord& record_buffer,
                                                        const SpecialBytes& special, char* out,
                                                        Marks&& marks) {
  using namespace render_detail;
  const unsigned char* const record = record_buffer.data();
  // What a text of `length` bytes moves out on by.
  constexpr auto taken = [](std::size_t length) { return kWriteText ? length : 0; };
  char* const number = out;
  const unsigned line = record[kLineHigh] * 256u + record[kLineLow];
  if constexpr (kWriteText) out = write_unsigned(line, out);
  marks.item(ItemKind::kLineNumber, number, out, kLineHigh, kLineLow + 1, line);
  if constexpr (kWriteText) *out++ = ' ';

  // A record whose last byte is not the terminator shows its number alone.
  const std::size_t end = terminator_position(record[kBodyLength]);
  if (record[end] != kLineTerminator) return out;

  // Items start before end and read up to kItemReadMargin bytes past it;
  // plain text is copied kTextCopyBlock bytes at a time from before it: both stay
  // inside record_buffer (format.h).
  std::size_t p = kBodyStart;
  std::size_t first = p;  // where the item being rendered starts
  const std::uint64_t first_word = special.word[0];
  while (p < end) {
    // Plain text: the bytes that stand for themselves, up to the next
    // special one. The terminator at end is special, so the text stops
    // there at the latest.
    const std::size_t text_start = p;
    const std::size_t text = next_special(special, first_word, p) - p;
    if constexpr (kWriteText) {
      std::memcpy(out, record + p, kTextCopyBlock);
      if (text > kTextCopyBlock) {
        for (std::size_t at = kTextCopyBlock; at < text; at += kSpecialPiece)
          std::memcpy(out + at, record + p + at, kSpecialPiece);
      }
    }
    if (text > 0) marks.item(ItemKind::kText, out, out + taken(text), p, p + text, 0);
    out += taken(text);
    p += text;
    if (p >= end) break;

    first = p;
    const unsigned char b = record[p++];
    switch (b) {
      case kKeywordPrefix: {
        // An upper-case letter item directly before the prefix gets a space.
        if constexpr (kWriteText) {
          out[0] = ' ';
          out += (p - 1 > text_start) & is_upper(record[p - 2]);
        }
        const unsigned char code = record[p++];
        const KeywordText& keyword = kKeywordText[code];
        if constexpr (kWriteText) std::memcpy(out, &keyword, sizeof keyword);  // the length too
        // Two calls with a kind each: marks that see neither cost nothing.
        if (kKeywordItem[code] == ItemKind::kKeyword) {
          marks.item(ItemKind::kKeyword, out, out + taken(keyword.length), first, p, code);
        } else {
          marks.item(ItemKind::kUndefinedCode, out, out + taken(keyword.length), first, p, code);
        }
        out += taken(keyword.length);
        break;
      }
      case kColon: {
        // Not before an apostrophe or " ELSE"; decided without a branch.
        if constexpr (kWriteText) out[0] = ':';
        const bool written = (record[p] != kApostrophe) &
                             !((record[p] == kKeywordPrefix) & (record[p + 1] == kElseCode));
        if (written) marks.item(ItemKind::kText, out, out + taken(1), first, p, 0);
        out += taken(written);
        break;
      }
      case kIntegerMark: {
        char* const start = out;
        const unsigned value = record[p] * 256u + record[p + 1];
        if constexpr (kWriteText) {
          out = write_unsigned(value, out);
          *out++ = ' ';
        }
        p += 2;
        marks.item(ItemKind::kInteger, start, out, first, p, value);
        break;
      }
      case kDecimalMark:
        if ((record[p++] & 1) == 0) {
          char* const start = out;
          if constexpr (kWriteText) out = render_number(record + p, out);
          p += kDecimalFieldSize;
          marks.item(ItemKind::kDecimal, start, out, first, p, 0);
        }
        break;
      case kDropTwo:
        p += 2;
        break;
      case kDropOne:
        p += 1;
        break;
      default:  // every other special byte is a control byte, 0x00..0x1B
        if constexpr (kWriteText) std::memcpy(out, &kControlText[b], sizeof kControlText[b]);
        marks.item(ItemKind::kControlByte, out, out + taken(4), first, p, b);
        out += taken(4);
        break;
    }
  }
  // The last item took operands from the terminator on.
  if (p > end) marks.overrun(first);
  return out;
}

}  // namespace pelmora
