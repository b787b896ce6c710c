// The layout of a tokenized program image, byte by byte. Everything that
// knows where a mark or a field stands reads it from here.
#pragma once

#include <array>
#include <cstddef>

namespace pelmora {

// ImageHeader: the first 18 bytes of the image.
//   0       0xFF
//   1..3    0x00
//   4       0x34
//   5..13   any (not examined)
//   14..15  0x00
//   16..17  any (not examined)
// A byte missing at the end of the file is held as -1, which matches no mark.
inline constexpr std::size_t kHeaderSize = 18;
using ImageHeader = std::array<int, kHeaderSize>;

struct HeaderMark {
  std::size_t position;
  int value;
};
inline constexpr std::array<HeaderMark, 7> kHeaderMarks{{
    {0, 0xFF},
    {1, 0x00},
    {2, 0x00},
    {3, 0x00},
    {4, 0x34},
    {14, 0x00},
    {15, 0x00},
}};

// Preamble: any bytes after the header, up to and including the first 0x0D.
inline constexpr int kPreambleEnd = 0x0D;

// LineRecord, one per program line, back to back until the end of the file:
//   0         line number, high byte
//   1         line number, low byte
//   2         body length N, 0..255
//   3..N+2    body; its last byte is expected to be the terminator 0x0D
// There is no end mark: the physical end of the file ends the program.
inline constexpr std::size_t kLineHigh = 0;
inline constexpr std::size_t kLineLow = 1;
inline constexpr std::size_t kBodyLength = 2;
inline constexpr std::size_t kBodyStart = 3;
inline constexpr std::size_t kRecordHeadSize = 3;
inline constexpr unsigned char kLineTerminator = 0x0D;

// The longest record is 3 + 255 = 258 bytes. The buffer is larger on purpose:
// the operands of a damaged record's last item read at most 6 bytes past the
// terminator (position 263 at most), and those reads see whatever an
// earlier, longer record left there; the renderer's whole-word copies look
// at most 30 bytes past it (position 287), at bytes whose value never shows.
inline constexpr std::size_t kRecordBufferSize = 512;
using LineRecord = std::array<unsigned char, kRecordBufferSize>;

}  // namespace pelmora
