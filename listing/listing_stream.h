// The listing on its way to a Sink. Bytes pass unchanged; every line end is
// the two bytes CR LF, on every platform. The sink is written in whole
// blocks, at offsets that are multiples of the block size, which a file
// takes best, until the last write of a listing.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "pelmora/pelmora.h"

namespace pelmora {

inline constexpr std::size_t kOutputBlockSize = 64 * 1024;

// What ends every listing line.
inline constexpr char kLineEnd[2] = {'\r', '\n'};

// Text is laid out in the buffer in place: reserve room, write there, and
// commit the end of what was written. After a failed write nothing more
// reaches the sink, but writers still find room: what they write is
// dropped, and failed() stays true.
class ListingStream {
 public:
  // Writes to sink, which must outlive the stream.
  void open(Sink& sink);

  // At least count free bytes in the buffer. REQUIRES: count <= kOutputBlockSize.
  char* reserve(std::size_t count) {
    assert(count <= kOutputBlockSize);
    if (buffer_.size() - used_ < count) flush_blocks();
    return buffer_.data() + used_;
  }

  // Ends what was written at the room that reserve gave.
  // REQUIRES: end lies within that room.
  void commit(char* end) {
    assert(end >= buffer_.data() + used_ && end <= buffer_.data() + buffer_.size());
    used_ = static_cast<std::size_t>(end - buffer_.data());
  }

  // Writes size bytes that are already laid out, after what the buffer holds.
  void write_block(const char* bytes, std::size_t size);

  // Writes out everything the buffer holds: the end of the listing. Returns
  // false if this or any earlier write failed.
  bool flush();

  bool failed() const { return failed_; }

  // The size of the listing so far: handed to the sink, or waiting.
  std::uint64_t offset() const { return written_ + used_; }

 private:
  void flush_blocks();
  void write_out(const char* bytes, std::size_t size);

  Sink* sink_ = nullptr;
  bool failed_ = false;
  std::uint64_t written_ = 0;  // bytes handed to the sink so far
  std::size_t used_ = 0;       // bytes waiting in the buffer
  std::array<char, 2 * kOutputBlockSize> buffer_;
};

}  // namespace pelmora
