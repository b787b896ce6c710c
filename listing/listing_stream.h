// The listing on its way to a Sink. Bytes pass unchanged; every line end is
// the two bytes CR LF, on every platform. The sink is written in whole
// blocks, at offsets that are multiples of the block size, which a file
// takes best, until the last write of a listing.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#include "pelmora/pelmora.h"

namespace pelmora {

inline constexpr std::size_t kOutputBlockSize = 64 * 1024;

// What ends every listing line.
inline constexpr char kLineEnd[2] = {'\r', '\n'};

struct ListingStream {
  Sink* sink = nullptr;
  bool failed = false;      // a write has failed; the listing is incomplete
  std::size_t written = 0;  // bytes handed to the sink so far
  std::size_t used = 0;     // bytes waiting in the buffer
  std::array<char, 2 * kOutputBlockSize> buffer;
};

// Writes to sink, which must outlive the stream.
void open_output(ListingStream& out, Sink& sink);

// Writes out the whole blocks that the buffer holds and keeps the rest.
void flush_blocks(ListingStream& out);

// Writes out everything the buffer holds: the end of the listing. Returns
// false if this or any earlier write failed.
bool flush_output(ListingStream& out);

// Returns a pointer to at least count free bytes in the buffer; the caller
// writes there and hands the end of what it wrote to commit.
// REQUIRES: count <= kOutputBlockSize.
inline char* reserve(ListingStream& out, std::size_t count) {
  if (out.buffer.size() - out.used < count) flush_blocks(out);
  return out.buffer.data() + out.used;
}

inline void commit(ListingStream& out, char* end) {
  out.used = static_cast<std::size_t>(end - out.buffer.data());
}

// Writes size bytes that are already laid out, after what the buffer holds.
void write_block(ListingStream& out, const char* bytes, std::size_t size);

}  // namespace pelmora
