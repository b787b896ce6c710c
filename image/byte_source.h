// Buffered, front-to-back access to the bytes of an image, pulled from a
// Source or viewed in memory. All reading of the image goes through it.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "pelmora/pelmora.h"

namespace pelmora {

inline constexpr std::size_t kInputBufferSize = 64 * 1024;

struct ByteSource {
  Source* source = nullptr;  // null when reading from memory
  const unsigned char* next = nullptr;
  const unsigned char* end = nullptr;
  bool read_failed = false;  // a read error, as opposed to the end of the image
  bool ended = false;        // the source has said it has nothing more
  std::array<unsigned char, kInputBufferSize> buffer;
};

// Reads through source, which must outlive the byte source.
void open_source(ByteSource& in, Source& source);

// Reads the given bytes, which must outlive the byte source.
void open_memory(ByteSource& in, std::span<const unsigned char> bytes);

// Refills the buffer and returns its first byte, or -1 at the end of the
// image or on a read error (which also sets read_failed).
int refill(ByteSource& in);

// Returns the next byte, 0 to 255, or -1 when there is none.
inline int next_byte(ByteSource& in) {
  if (in.next != in.end) return *in.next++;
  return refill(in);
}

// Makes at least count bytes ready at next, keeping the ones there, unless
// the image ends first. Returns how many are ready. REQUIRES: count <= the
// buffer's size.
std::size_t fill_at_least(ByteSource& in, std::size_t count);

// Copies the next count bytes to out. Returns false if the image ends first;
// the bytes that were there have been copied by then.
bool read_bytes(ByteSource& in, unsigned char* out, std::size_t count);

}  // namespace pelmora
