/*
 * Serves an image's bytes in order, either where they lie in memory or through a fixed buffer
 * refilled from a source. Both modes share the same window pointers, so consuming and offset()
 * work alike. An open call must come first; after that, a source is read only when the window runs
 * short, and no more once ended_ is set.
 */
#include "image/byte_source.h"

#include <algorithm>
#include <cstring>

namespace pelmora {

void ByteSource::open(Source& source) {
  source_ = &source;
  start_ = next_ = end_ = buffer_.data();
  origin_ = 0;
  read_failed_ = false;
  misused_ = false;
  ended_ = false;
}

void ByteSource::open(std::span<const unsigned char> bytes) {
  source_ = nullptr;
  start_ = next_ = bytes.data();
  end_ = bytes.data() + bytes.size();
  origin_ = 0;
  read_failed_ = false;
  misused_ = false;
  // Starting out ended keeps every reading path away from source_, which is null here.
  ended_ = true;
}

bool ByteSource::believed(std::optional<std::size_t> got, std::size_t room) {
  // A source that claims more than it was given room for is misused: what
  // lies past the bytes it really put there is stale, and none of that
  // read is believed.
  misused_ = got && *got > room;
  if (got && *got > 0 && !misused_) return true;
  // No value means a failed read, while 0 is the plain end of the image. Either way ended_ stops
  // further reads.
  read_failed_ = !got || misused_;
  ended_ = true;
  return false;
}

int ByteSource::refill() {
  if (fill_at_least(1).empty()) return -1;
  return *next_++;
}

std::span<const unsigned char> ByteSource::fill_at_least(std::size_t count) {
  std::size_t ready = static_cast<std::size_t>(end_ - next_);
  if (ready >= count || ended_) return window();
  // The offset must be taken before the pointers move. With 6 bytes left at offset 65530 and 258
  // wanted, origin_ becomes 65530, the 6 bytes go to the front and the source is offered the other
  // 65530 places.
  origin_ = offset();
  std::memmove(buffer_.data(), next_, ready);
  start_ = next_ = buffer_.data();
  while (ready < count) {
    const std::size_t room = buffer_.size() - ready;
    const std::optional<std::size_t> got = source_->read(std::span(buffer_.data() + ready, room));
    if (!believed(got, room)) break;
    ready += *got;
  }
  end_ = buffer_.data() + ready;
  return window();
}

bool ByteSource::read_bytes(unsigned char* out, std::size_t count) {
  while (count > 0) {
    std::size_t ready = static_cast<std::size_t>(end_ - next_);
    if (ready == 0) {
      // Refilling yields one byte and leaves the rest in the window, so the next turn copies them
      // in bulk.
      const int byte = refill();
      if (byte < 0) return false;
      *out++ = static_cast<unsigned char>(byte);
      --count;
      continue;
    }
    if (ready > count) ready = count;
    std::memcpy(out, next_, ready);
    next_ += ready;
    out += ready;
    count -= ready;
  }
  return true;
}

std::size_t ByteSource::read_into(std::span<unsigned char> out) {
  if (next_ != end_ || ended_) {
    const std::size_t count = std::min(out.size(), static_cast<std::size_t>(end_ - next_));
    if (count > 0) std::memcpy(out.data(), next_, count);
    next_ += count;
    return count;
  }
  origin_ = offset();
  start_ = next_ = end_ = buffer_.data();
  const std::optional<std::size_t> got = source_->read(out);
  if (!believed(got, out.size())) return 0;
  // The window is empty at the buffer's start, so origin_ alone carries the position past bytes
  // the buffer never held.
  origin_ += *got;
  return *got;
}

void ByteSource::put_back(std::span<const unsigned char> bytes) {
  assert(bytes.size() <= kInputBufferSize);
  // Bytes that came from the window still lie before it; those read
  // straight into the caller's buffer came after the window was emptied.
  if (source_ == nullptr || next_ != end_) {
    assert(static_cast<std::size_t>(next_ - start_) >= bytes.size());
    next_ -= bytes.size();
    return;
  }
  // Stepping origin_ back keeps offset() true: at offset 1000, putting back 40 bytes makes a
  // window of 40 that starts at 960.
  origin_ = offset() - bytes.size();
  if (!bytes.empty()) std::memcpy(buffer_.data(), bytes.data(), bytes.size());
  start_ = next_ = buffer_.data();
  end_ = buffer_.data() + bytes.size();
}

}  // namespace pelmora
