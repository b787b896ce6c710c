/*
 * Lists an image one byte at a time. reference_listing checks the header, skips the preamble, then
 * reads each record into a single buffer and has reference_line render it. The buffer is not
 * cleared between records, because an item near a record's end can take operands from bytes that
 * earlier records left.
 */
#include "reference_lister.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "listing/keyword_table.h"

namespace pelmora::test {
namespace {

void append_format(std::string& out, const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

// The value of the six bytes at field as "%g" writes the double nearest to
// it: the ten nibbles, each in its decimal place (a nibble above 9 carries
// into the place before it), times ten to the exponent byte.
void append_number(std::string& out, const unsigned char* field) {
  unsigned long long places = 0;
  // Weighting the nibbles instead of printing them as digits gives the carry: 0x1A adds 10 + 10 =
  // 20.
  for (int k = 1; k <= 5; ++k) places = places * 100 + (field[k] >> 4) * 10 + (field[k] & 15);
  char number_text[48];
  // The ten places form an integer, so 9 comes off the exponent to put the point after the first.
  // Exponent 3 with 12 34 56 78 90 gives 1234567890e-6, listed as 1234.57.
  std::snprintf(number_text, sizeof number_text, "%llue%d", places,
                static_cast<signed char>(field[0]) - 9);
  double value = 0;
  std::from_chars(number_text, number_text + std::strlen(number_text), value);
  char listing[32];
  std::snprintf(listing, sizeof listing, "%g", value);
  out += listing;
}

bool is_upper(unsigned char b) { return b >= 'A' && b <= 'Z'; }

}  // namespace

std::string reference_line(const ReferenceBuffer& buffer) {
  std::string out;
  append_format(out, "%u ", buffer[0] * 256u + buffer[1]);
  const std::size_t n = buffer[2];
  // Without the terminator only the line number is listed. For N = 0 this tests the length byte
  // itself, which is 0, so an empty body ends here too.
  if (buffer[n + 2] != 0x0D) return out;
  std::size_t p = 3;
  // Bounds where an item starts, not where its operands end. In the body 1F 0D the operands are
  // the terminator and the stale byte after it: 0D 43 lists 13 * 256 + 67 = 3395.
  while (p < n + 2) {
    const unsigned char b = buffer[p++];
    if (b == 0xFE) {
      const unsigned char code = buffer[p++];
      const char* text = keyword_name(code);
      if (std::strcmp(text, "???") == 0) {
        append_format(out, "CMD(%02X) ", code);
      } else {
        out += text;
        out += ' ';
      }
    } else if (b == 0x1C) {
      p += 2;
    } else if (b == 0x1D) {
      const unsigned char attribute = buffer[p++];
      if ((attribute & 1) == 0) {
        append_number(out, &buffer[p]);
        p += 6;
      }
    } else if (b == 0x1E) {
      p += 1;
    } else if (b == 0x1F) {
      append_format(out, "%u ", buffer[p] * 256u + buffer[p + 1]);
      p += 2;
    } else if (b == ':') {
      // Only looks ahead: the apostrophe or keyword that hides the colon is still rendered on the
      // next turn.
      if (!(buffer[p] == '\'' || (buffer[p] == 0xFE && buffer[p + 1] == 0x76))) out += ':';
    } else if (b >= 0x20) {
      out += static_cast<char>(b);
      if (is_upper(b) && buffer[p] == 0xFE) out += ' ';
    } else {
      append_format(out, "(%02X)", b);
    }
  }
  return out;
}

ReferenceListing reference_listing(std::span<const unsigned char> image) {
  ReferenceListing listing;
  std::size_t at = 0;
  auto next_byte = [&]() -> int { return at < image.size() ? image[at++] : -1; };
  static const int kMarks[][2] = {{0, 0xFF}, {1, 0}, {2, 0}, {3, 0}, {4, 0x34}, {14, 0}, {15, 0}};
  int header[18];
  // Bytes past the end read as -1, which matches no mark, so a short header fails unless only
  // unexamined positions are missing.
  for (int& byte : header) byte = next_byte();
  for (const auto& mark : kMarks) {
    if (header[mark[0]] != mark[1]) return listing;
  }
  listing.header_passed = true;
  for (;;) {
    const int byte = next_byte();
    if (byte < 0) return listing;
    if (byte == 0x0D) break;
  }
  listing.preamble_ended = true;
  for (;;) {
    bool whole = true;
    for (std::size_t i = 0; i < 3 && whole; ++i) {
      const int byte = next_byte();
      if (byte < 0)
        whole = false;
      else
        listing.buffer[i] = static_cast<unsigned char>(byte);
    }
    for (std::size_t i = 0; whole && i < listing.buffer[2]; ++i) {
      const int byte = next_byte();
      if (byte < 0)
        whole = false;
      else
        listing.buffer[3 + i] = static_cast<unsigned char>(byte);
    }
    // A record cut short adds no text and no line, but the bytes it did have are already in the
    // buffer.
    if (!whole) return listing;
    listing.text += reference_line(listing.buffer);
    listing.text += "\r\n";
    ++listing.lines;
  }
}

}  // namespace pelmora::test
