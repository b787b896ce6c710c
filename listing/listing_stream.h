// The listing: a buffered byte stream to a file or to memory. Bytes pass
// unchanged; every line end is the two bytes CR LF, on every platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace pelmora {

inline constexpr std::size_t kOutputBufferSize = 64 * 1024;

// What ends every listing line.
inline constexpr char kLineEnd[2] = {'\r', '\n'};

struct ListingStream {
  std::FILE* file = nullptr;      // the listing file, or
  std::string* memory = nullptr;  // a string that collects the listing
  bool failed = false;            // a write has failed; the listing is incomplete
  std::size_t used = 0;
  std::array<char, kOutputBufferSize> buffer;
};

// Creates or truncates the named file for binary writing. Returns false if
// it cannot.
bool open_output(ListingStream& out, const char* path);

// Appends the listing to text, which must outlive the stream.
void open_memory_output(ListingStream& out, std::string& text);

// Writes the buffer out. Returns false if this or any earlier write failed.
bool flush_output(ListingStream& out);

// Flushes and closes the listing. Returns false if any write or the close failed.
bool close_output(ListingStream& out);

// Returns a pointer to at least count free bytes in the buffer; the caller
// writes there and hands the end of what it wrote to commit.
// REQUIRES: count <= kOutputBufferSize.
inline char* reserve(ListingStream& out, std::size_t count) {
  if (out.buffer.size() - out.used < count) flush_output(out);
  return out.buffer.data() + out.used;
}

inline void commit(ListingStream& out, char* end) {
  out.used = static_cast<std::size_t>(end - out.buffer.data());
}

// Writes size bytes that are already laid out, after what the buffer holds.
void write_block(ListingStream& out, const char* bytes, std::size_t size);

inline void write_line_end(ListingStream& out) {
  char* at = reserve(out, sizeof kLineEnd);
  std::memcpy(at, kLineEnd, sizeof kLineEnd);
  commit(out, at + sizeof kLineEnd);
}

}  // namespace pelmora
