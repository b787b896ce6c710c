// The line renderer's one body, with a hook that sees where each item's
// text starts and ends. The listing calls it with no hook (render_line); the
// browser page calls it with one, to show items apart exactly where the
// renderer put them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/format.h"
#include "image/framing.h"
#include "listing/keyword_table.h"
#include "listing/number.h"
#include "listing/renderer.h"
#include "listing/special_bytes.h"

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

// The bytes below 0x20 that start something other than "(%02X)".
inline constexpr unsigned char kDropTwo = 0x1C;      // and two more bytes: nothing
inline constexpr unsigned char kDecimalMark = 0x1D;  // attribute [six-byte field]
inline constexpr unsigned char kDropOne = 0x1E;      // and one more byte: nothing
inline constexpr unsigned char kIntegerMark = 0x1F;  // high low: "%u "

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The code of " ELSE", before which a colon is not written.
inline constexpr unsigned char kElseCode = 0x76;

inline bool is_upper(unsigned char b) { return static_cast<unsigned char>(b - 'A') <= 'Z' - 'A'; }

// What a keyword code writes, ready to copy: the text and its space, or the
// placeholder for a code without one. Derived from keyword_table.
struct alignas(16) KeywordText {
  char text[15];  // the longest is 10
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

// render_line over a record whose special bytes have been found, calling
// marks(kind, begin, end) for each item, in order.
// REQUIRES: special holds record_buffer's special bytes up to its size.
template <typename Marks>
char* render_line_special(const LineRecord& record_buffer, const SpecialBytes& special, char* out,
                          Marks&& marks) {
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
  // its first, and a run is copied 32 bytes at a time from before end; so
  // no read goes past position N+32 (287 at most) of the 512-byte buffer.
  std::size_t p = kBodyStart;
  const std::uint64_t first_word = special.word[0];
  while (p < end) {
    // A run of bytes that stand for themselves, up to the next special one.
    // The terminator at end is special, so the run stops there at the latest.
    const std::size_t run_start = p;
    const std::size_t run = next_special(special, first_word, p) - p;
    std::memcpy(out, record + p, 32);
    if (run > 32) {
      for (std::size_t at = 32; at < run; at += 16) std::memcpy(out + at, record + p + at, 16);
    }
    out += run;
    p += run;
    if (p >= end) break;

    const unsigned char b = record[p++];
    switch (b) {
      case kKeywordPrefix: {
        // An upper-case letter item directly before the prefix gets a space.
        out[0] = ' ';
        out += (p - 1 > run_start) & is_upper(record[p - 2]);
        const unsigned char code = record[p++];
        const KeywordText& keyword = kKeywordText[code];
        std::memcpy(out, &keyword, sizeof keyword);  // one load: the length too
        marks(kKeywordItem[code], out, out + keyword.length);
        out += keyword.length;
        break;
      }
      case ':':
        // Not before an apostrophe or " ELSE"; decided without a branch.
        out[0] = ':';
        out +=
            (record[p] != '\'') & !((record[p] == kKeywordPrefix) & (record[p + 1] == kElseCode));
        break;
      case kIntegerMark: {
        char* const start = out;
        out = write_unsigned(record[p] * 256u + record[p + 1], out);
        *out++ = ' ';
        marks(Item::kInteger, start, out);
        p += 2;
        break;
      }
      case kDecimalMark:
        if ((record[p++] & 1) == 0) {
          char* const start = out;
          out = render_number(record + p, out);
          marks(Item::kDecimal, start, out);
          p += kDecimalFieldSize;
        }
        break;
      case kDropTwo:
        p += 2;
        break;
      case kDropOne:
        p += 1;
        break;
      default:  // every other special byte is a control byte, 0x00..0x1B
        out[0] = '(';
        out[1] = kHexDigits[b >> 4];
        out[2] = kHexDigits[b & 15];
        out[3] = ')';
        marks(Item::kControl, out, out + 4);
        out += 4;
        break;
    }
  }
  return out;
}

// render_line, calling marks(kind, begin, end) for each item, in order.
template <typename Marks>
char* render_line_marked(const LineRecord& record_buffer, char* out, Marks&& marks) {
  SpecialBytes special;
  find_special_bytes(record_buffer.data(), record_size(record_buffer.data()), special);
  return render_line_special(record_buffer, special, out, marks);
}

}  // namespace pelmora
