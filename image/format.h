// The layout of a tokenized program image, byte by byte. Everything that
// knows where a mark or a field stands, or what a body byte means, reads it
// from here.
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
inline constexpr std::size_t kMaxBodyLength = 255;
inline constexpr std::size_t kLongestRecord = kRecordHeadSize + kMaxBodyLength;  // 258
inline constexpr unsigned char kLineTerminator = 0x0D;

// Where the terminator of a record with body length N stands: N + 2, the
// last body byte (with N = 0, the length byte itself).
constexpr std::size_t terminator_position(std::size_t body_length) {
  return kBodyStart - 1 + body_length;
}

// The body's bytes. Every byte below 0x20, ':' and the keyword prefix
// starts an item of its own; every other byte stands for itself.
//   FE code               a keyword, or a code without one
//   1C x x                dropped
//   1D a                  a decimal constant's attribute a; if a is even,
//        e d d d d d      the six-byte field follows (kDecimalFieldSize)
//   1E x                  dropped
//   1F high low           an integer, 0..65535
//   :                     written, unless an apostrophe or FE 76 follows
//   00..1B                a control byte
inline constexpr unsigned char kKeywordPrefix = 0xFE;
inline constexpr unsigned char kDropTwo = 0x1C;
inline constexpr unsigned char kDecimalMark = 0x1D;
inline constexpr unsigned char kDropOne = 0x1E;
inline constexpr unsigned char kIntegerMark = 0x1F;
inline constexpr unsigned char kFirstPlainByte = 0x20;  // below it: an item
inline constexpr unsigned char kColon = ':';
inline constexpr unsigned char kApostrophe = '\'';
inline constexpr unsigned char kElseCode = 0x76;  // " ELSE": no colon before it

// The decimal constant's field: the exponent byte, then ten packed digits.
inline constexpr std::size_t kDecimalFieldSize = 6;

// The most operand bytes an item takes after its first byte: 0x1D, an even
// attribute and the six-byte field.
inline constexpr std::size_t kMostOperands = 1 + kDecimalFieldSize;

// record_buffer: each record is copied to its start and nothing past it is
// touched, so bytes of an earlier, longer record show beyond a short one.
// Rendering reads past a record's terminator in three ways, each bounded
// here (the furthest byte read, counted from the terminator) and tied to
// the buffer's size below:
// - a damaged record's last item starts before the terminator and takes
//   its operands from the terminator on, whatever stands there;
// - plain text is copied kTextCopyBlock bytes at a time from before the
//   terminator; bytes copied past its end never show, as later text
//   overwrites them;
// - the special bytes are found kSpecialPiece bytes at a time, up to the
//   piece that holds the terminator.
inline constexpr std::size_t kRecordBufferSize = 512;
inline constexpr std::size_t kTextCopyBlock = 32;
inline constexpr std::size_t kSpecialPiece = 16;
inline constexpr std::size_t kLastTerminator = terminator_position(kMaxBodyLength);  // 257
inline constexpr std::size_t kItemReadMargin = kMostOperands - 1;
inline constexpr std::size_t kTextReadMargin = kTextCopyBlock - 2;
inline constexpr std::size_t kScanReadMargin = kSpecialPiece - 1;
static_assert(kLastTerminator + kItemReadMargin < kRecordBufferSize);
static_assert(kLastTerminator + kTextReadMargin < kRecordBufferSize);
static_assert(kLastTerminator + kScanReadMargin < kRecordBufferSize);
using LineRecord = std::array<unsigned char, kRecordBufferSize>;

}  // namespace pelmora
