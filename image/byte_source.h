// Buffered, front-to-back access to the bytes of an image, pulled from a
// Source or viewed in memory. All reading of the image goes through it.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pelmora/pelmora.h"

namespace pelmora {

inline constexpr std::size_t kInputBufferSize = 64 * 1024;

// The bytes ready to be read lie in a window: they are looked at there,
// then consumed. The window only ever moves forward through the image.
class ByteSource {
 public:
  // Reads through source, which must outlive the byte source.
  void open(Source& source);
  // Reads the given bytes where they lie; they must outlive the byte source.
  void open(std::span<const unsigned char> bytes);

  // The next byte, 0 to 255, consumed; or -1 at the end of the image or on
  // a read error (which read_failed() then tells).
  int next_byte() {
    if (next_ != end_) return *next_++;
    return refill();
  }

  // The bytes ready, not consumed.
  std::span<const unsigned char> window() const { return {next_, end_}; }

  // Makes at least count bytes ready, keeping those there, unless the image
  // ends first, and returns the window. REQUIRES: count <= kInputBufferSize.
  std::span<const unsigned char> fill_at_least(std::size_t count);

  // Consumes the first count bytes of the window.
  // REQUIRES: count <= window().size().
  void consume(std::size_t count) {
    assert(count <= static_cast<std::size_t>(end_ - next_));
    next_ += count;
  }

  // Copies the next count bytes to out and consumes them. Returns false if
  // the image ends first; the bytes that were there have been copied then.
  bool read_bytes(unsigned char* out, std::size_t count);

  // Consumes bytes into out and returns how many: the window's, if any,
  // else those of one read from the source straight into out, which then
  // pass through no buffer of this one's. 0 at the end of the image or
  // once a read has failed.
  std::size_t read_into(std::span<unsigned char> out);
  // Puts back the last bytes consumed, the same bytes, in front of the
  // window: those that read_into gave since the window was last filled.
  // REQUIRES: bytes.size() <= kInputBufferSize.
  void put_back(std::span<const unsigned char> bytes);

  // Where the next byte stands in the image, counted from its first byte.
  std::uint64_t offset() const { return origin_ + static_cast<std::uint64_t>(next_ - start_); }

  // True once a read has failed, as opposed to the image having ended.
  bool read_failed() const { return read_failed_; }
  // True when that failure was the source's misuse: a read that said it
  // gave more bytes than it had room for.
  bool misused() const { return misused_; }

 private:
  int refill();
  // Whether a read given room bytes gave some that count; if not, the
  // image ends there, by the source's end, failure or misuse.
  bool believed(std::optional<std::size_t> got, std::size_t room);

  Source* source_ = nullptr;  // null when reading from memory
  // start_ <= next_ <= end_; start_ stands at image offset origin_.
  const unsigned char* start_ = nullptr;
  const unsigned char* next_ = nullptr;
  const unsigned char* end_ = nullptr;
  std::uint64_t origin_ = 0;
  bool read_failed_ = false;
  bool misused_ = false;
  bool ended_ = false;  // the source has said it has nothing more
  std::array<unsigned char, kInputBufferSize> buffer_;
};

}  // namespace pelmora
