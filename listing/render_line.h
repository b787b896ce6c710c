// The line renderer's one body, with a hook that sees where each item's
// text starts and ends. The listing calls it with no hook (render_line); the
// browser page calls it with one, to show items apart exactly where the
// renderer put them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/format.h"
#include "listing/keyword_table.h"
#include "listing/number.h"
#include "listing/renderer.h"

namespace pelmora {

// The kinds of item a hook is told of. Plain bytes, which stand for
// themselves, and dropped fields are not items that write text of their own.
enum class Item : unsigned char {
  kLineNumber,   // the line number, without the space after it
  kKeyword,      // a keyword's text and its space
  kPlaceholder,  // "CMD(xx) " for a code without a keyword
  kControl,      // "(xx)" for a control byte
  kInteger,      // an integer constant and its space
  kDecimal,      // a decimal constant
};

// A hook that ignores every item; the listing's own.
struct NoMarks {
  void operator()(Item, const char*, const char*) const {}
};

namespace render_detail {

// What a body byte starts, in the order in which the rules are tried.
enum ByteClass : unsigned char {
  kPlain,    // 0x20..0xFF otherwise: the byte itself; 'A'..'Z' and a space if 0xFE follows
  kControl,  // 0x00..0x1B: "(%02X)"
  kKeyword,  // 0xFE code: the text and a space, or "CMD(%02X) "
  kDrop2,    // 0x1C and two more bytes: nothing
  kDecimal,  // 0x1D attribute [six-byte field]
  kDrop1,    // 0x1E and one more byte: nothing
  kInteger,  // 0x1F high low: "%u "
  kColon,    // ':' unless an apostrophe or 0xFE 0x76 (" ELSE") follows
};

inline constexpr std::array<ByteClass, 256> kByteClass = [] {
  std::array<ByteClass, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[b] = b < 0x1C ? kControl : kPlain;
  }
  table[0xFE] = kKeyword;
  table[0x1C] = kDrop2;
  table[0x1D] = kDecimal;
  table[0x1E] = kDrop1;
  table[0x1F] = kInteger;
  table[':'] = kColon;
  return table;
}();

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The code of " ELSE", before which a colon is not written.
inline constexpr unsigned char kElseCode = 0x76;

inline bool is_upper(unsigned char b) { return b >= 'A' && b <= 'Z'; }

// Returns how many of the eight bytes at at, up to the first that starts an
// item of its own (below 0x20, ':' or 0xFE), stand for themselves: 0 to 8.
// Eight bytes at a time: the lowest flagged byte of each test is exact, as a
// borrow only moves towards higher bytes.
inline std::size_t plain_prefix(const unsigned char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = x << 8 | at[i];  // at[0] lowest: one load on most machines
  const std::uint64_t colon = x ^ (kOnes * ':');
  const std::uint64_t prefix = x ^ (kOnes * kKeywordPrefix);
  const std::uint64_t special =
      ((x - kOnes * 0x20) & ~x) | ((colon - kOnes) & ~colon) | ((prefix - kOnes) & ~prefix);
  const std::uint64_t flags = special & kHigh;
  return flags == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// What a keyword code writes, ready to copy: the text and its space, or the
// placeholder for a code without one. Derived from keyword_table.
struct KeywordText {
  char text[16];
  unsigned char length;
};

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

inline char* write_pair(unsigned value, char* out) {
  std::memcpy(out, &kDigitPairs[2 * value], 2);
  return out + 2;
}

// Writes value (0 to 65535) in decimal and returns the end.
inline char* write_unsigned(unsigned value, char* out) {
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

// The item kind of each keyword code.
inline constexpr std::array<Item, 256> kKeywordItem = [] {
  std::array<Item, 256> table{};
  for (int code = 0; code < 256; ++code) {
    table[code] = keyword_is_undefined(static_cast<unsigned char>(code)) ? Item::kPlaceholder
                                                                         : Item::kKeyword;
  }
  return table;
}();

}  // namespace render_detail

// render_line, calling marks(kind, begin, end) for each item, in order.

template <typename Marks>
char* render_line_marked(const LineRecord& record_buffer, char* out, Marks&& marks) {
  using namespace render_detail;
  const unsigned char* const record = record_buffer.data();
  char* const number = out;
  out = write_unsigned(record[kLineHigh] * 256u + record[kLineLow], out);
  marks(Item::kLineNumber, number, out);
  *out++ = ' ';

  // A record whose last byte is not the terminator shows its number alone.
  const std::size_t end = kBodyStart - 1 + record[kBodyLength];
  if (record[end] != kLineTerminator) return out;

  // An item starts before end (at most 257) and reads at most 7 bytes after
  // its first; a run's 8-byte look starts at end at the latest. So no read
  // goes past position N+9 (264 at most) of the 512-byte buffer.
  std::size_t p = kBodyStart;
  while (p < end) {
    // A run of bytes that stand for themselves. The terminator at end is a
    // control byte, so the run stops there at the latest.
    const std::size_t run_start = p;
    std::size_t length;
    do {
      length = plain_prefix(record + p);
      std::memcpy(out, record + p, 8);
      out += length;
      p += length;
    } while (length == 8);
    if (p >= end) break;

    const unsigned char b = record[p++];
    switch (kByteClass[b]) {
      case kKeyword: {
        // An upper-case letter item directly before the prefix gets a space.
        out[0] = ' ';
        out += p - 1 > run_start && is_upper(record[p - 2]);
        const unsigned char code = record[p++];
        const KeywordText& keyword = kKeywordText[code];
        std::memcpy(out, keyword.text, sizeof keyword.text);
        marks(kKeywordItem[code], out, out + keyword.length);
        out += keyword.length;
        break;
      }
      case kControl:
        out[0] = '(';
        out[1] = kHexDigits[b >> 4];
        out[2] = kHexDigits[b & 15];
        out[3] = ')';
        marks(Item::kControl, out, out + 4);
        out += 4;
        break;
      case kDrop2:
        p += 2;
        break;
      case kDecimal:
        if ((record[p++] & 1) == 0) {
          char* const start = out;
          out = render_number(record + p, out);
          marks(Item::kDecimal, start, out);
          p += kDecimalFieldSize;
        }
        break;
      case kDrop1:
        p += 1;
        break;
      case kInteger: {
        char* const start = out;
        out = write_unsigned(record[p] * 256u + record[p + 1], out);
        *out++ = ' ';
        marks(Item::kInteger, start, out);
        p += 2;
        break;
      }
      case kColon:
        if (record[p] != '\'' && !(record[p] == kKeywordPrefix && record[p + 1] == kElseCode)) {
          *out++ = ':';
        }
        break;
      case kPlain:
        break;  // taken by the run above
    }
  }
  return out;
}

}  // namespace pelmora
