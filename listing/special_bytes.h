// Which bytes of a record start an item of their own (below 0x20, ':' and
// the keyword prefix), found sixteen at a time before the line is rendered.
// The renderer then steps from one to the next with a bit scan instead of
// testing the bytes between them, and knows where the next item is without
// waiting for the one before.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// PELMORA_PORTABLE_SPECIAL_BYTES builds the plain C++ form everywhere, so
// that the whole suite can run it where vectors would be used.
#if defined(__SSE2__) && !defined(PELMORA_PORTABLE_SPECIAL_BYTES)
#define PELMORA_SPECIAL_BYTES_SSE2 1
#include <emmintrin.h>
#endif

#include "image/format.h"
#include "image/record_buffer.h"
#include "listing/keyword_table.h"

namespace pelmora {

inline constexpr bool is_special_byte(unsigned char b) {
  return b < kFirstPlainByte || b == kColon || b == kKeywordPrefix;
}

// Bit i is set if record byte i is special. Bits for bytes past the record
// are whatever those bytes give, and words past the one that holds its last
// byte are not set at all; a search never reaches them, as the terminator
// that ends a rendered record is special.
struct SpecialBytes {
  // Up to the last terminator's word: a whole record and a piece past it.
  std::array<std::uint64_t, kLastTerminator / 64 + 1> word;
};

static_assert(kSpecialPiece == 16, "a piece is one 16-byte vector, or two 64-bit words");

// Bit j of the result says whether at[j] is special, j = 0..15; plain C++.
inline unsigned special_mask16_portable(const unsigned char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  // Bit 7 of each byte set where that byte of t is zero; no carry crosses
  // into the next byte, so every byte is exact.
  auto zero = [](std::uint64_t t) { return ~(((t & kLow7) + kLow7) | t); };
  unsigned mask = 0;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t x = 0;
    for (int i = 7; i >= 0; --i) x = x << 8 | at[8 * half + i];  // at[0] lowest: one load
    const std::uint64_t flags = (zero(x & (kOnes * 0xE0)) | zero(x ^ (kOnes * kColon)) |
                                 zero(x ^ (kOnes * kKeywordPrefix))) &
                                kHigh;
    // Bit 7 of byte j to bit j: each lands alone in the top byte.
    mask |= static_cast<unsigned>(((flags >> 7) * 0x0102040810204080u) >> 56) << (8 * half);
  }
  return mask;
}

// The same, in a few vector instructions where the machine has them.
inline unsigned special_mask16(const unsigned char* at) {
#if defined(PELMORA_SPECIAL_BYTES_SSE2)
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i below_space =
      _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(kFirstPlainByte - 1)), x);
  const __m128i colon = _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(kColon)));
  const __m128i prefix = _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(kKeywordPrefix)));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(below_space, _mm_or_si128(colon, prefix))));
#else
  return special_mask16_portable(at);
#endif
}

namespace special_detail {

// Marks the special bytes of the pieces at 0, 16, ... up to the one that
// holds byte size - 1, reading up to kScanReadMargin bytes past that byte. Each word is
// gathered in a register and stored once: or-ing every piece into memory
// would make each wait for the store before it. Calls before_last(at) for
// every piece but the last.
template <typename EachPiece>
[[gnu::always_inline]] inline void mark_pieces(const unsigned char* record, std::size_t size,
                                               SpecialBytes& special, EachPiece&& before_last) {
  std::uint64_t word = 0;
  std::size_t at = 0;
  for (; at + kSpecialPiece < size; at += kSpecialPiece) {
    before_last(at);
    word |= std::uint64_t{special_mask16(record + at)} << (at % 64);
    if (at % 64 == 48) {
      special.word[at / 64] = word;
      word = 0;
    }
  }
  special.word[at / 64] = word | std::uint64_t{special_mask16(record + at)} << (at % 64);
}

}  // namespace special_detail

// Finds the special bytes among the first size of record.
inline void find_special_bytes(const unsigned char* record, std::size_t size,
                               SpecialBytes& special) {
  special_detail::mark_pieces(record, size, special, [](std::size_t) {});
}

// Copies a record into record_buffer as copy_record does, and finds its
// special bytes from the same pieces on the way.
// REQUIRES: kRecordHeadSize <= size <= kLongestRecord, and kSpecialPiece
// bytes past the record may be read.
[[gnu::always_inline]] inline void copy_record_finding_special_bytes(LineRecord& record_buffer,
                                                                     const unsigned char* record,
                                                                     std::size_t size,
                                                                     SpecialBytes& special) {
  unsigned char* const to = record_buffer.data();
  special_detail::mark_pieces(record, size, special, [&](std::size_t at) {
    std::memcpy(to + at, record + at, kSpecialPiece);
  });
  if (size >= kSpecialPiece) {
    // The last piece, overlapping: nothing past size is written.
    std::memcpy(to + size - kSpecialPiece, record + size - kSpecialPiece, kSpecialPiece);
  } else {
    copy_record(record_buffer, record, size);
  }
}

// The first special byte at or after from.
// REQUIRES: one is marked there, before the end of the set.
inline std::size_t next_special(const SpecialBytes& special, std::size_t from) {
  std::size_t word = from / 64;
  std::uint64_t bits = special.word[word] & (~std::uint64_t{0} << (from % 64));
  while (bits == 0) bits = special.word[++word];
  return word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
}

// The same, with the set's first word passed apart, where the caller holds
// it in a register: stores through a char pointer, which may alias
// anything, then do not force it to be loaded again, and most records lie
// within its 64 bytes.
inline std::size_t next_special(const SpecialBytes& special, std::uint64_t first_word,
                                std::size_t from) {
  const std::uint64_t bits = first_word & (~std::uint64_t{0} << (from % 64));
  if (from < 64 && bits != 0) return static_cast<std::size_t>(std::countr_zero(bits));
  return next_special(special, from);
}

}  // namespace pelmora
