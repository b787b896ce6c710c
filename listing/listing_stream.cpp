#include "listing/listing_stream.h"

#include <cstring>

namespace pelmora {

void ListingStream::write_out(const char* bytes, std::size_t size) {
  if (!failed_ && size > 0 && !sink_->write(std::span(bytes, size))) failed_ = true;
  written_ += size;
}

void ListingStream::open(Sink& sink) {
  sink_ = &sink;
  failed_ = false;
  written_ = 0;
  used_ = 0;
}

void ListingStream::flush_blocks() {
  const std::size_t whole = used_ / kOutputBlockSize * kOutputBlockSize;
  write_out(buffer_.data(), whole);
  std::memmove(buffer_.data(), buffer_.data() + whole, used_ - whole);
  used_ -= whole;
}

bool ListingStream::flush() {
  write_out(buffer_.data(), used_);
  used_ = 0;
  return !failed_;
}

void ListingStream::write_block(const char* bytes, std::size_t size) {
  // Tops the buffer up to a whole block and writes it; whole blocks of the
  // bytes beyond go out from where they lie; the rest waits in the buffer.
  if (used_ > 0) {
    const std::size_t to_block = kOutputBlockSize - used_ % kOutputBlockSize;
    const std::size_t part = size < to_block ? size : to_block;
    std::memcpy(buffer_.data() + used_, bytes, part);
    used_ += part;
    bytes += part;
    size -= part;
    if (used_ % kOutputBlockSize != 0) return;
    flush_blocks();
  }
  const std::size_t whole = size / kOutputBlockSize * kOutputBlockSize;
  write_out(bytes, whole);
  std::memcpy(buffer_.data(), bytes + whole, size - whole);
  used_ = size - whole;
}

}  // namespace pelmora
