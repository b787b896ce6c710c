#include "listing/listing_stream.h"

namespace pelmora {
namespace {

// After a failure nothing more is written, but writers still find room:
// what they write is dropped and the failure stays reported.
void write_out(ListingStream& out, const char* bytes, std::size_t size) {
  if (!out.failed && size > 0 && !out.sink->write(std::span(bytes, size))) out.failed = true;
  out.written += size;
}

}  // namespace

void open_output(ListingStream& out, Sink& sink) {
  out.sink = &sink;
  out.failed = false;
  out.written = 0;
  out.used = 0;
}

void flush_blocks(ListingStream& out) {
  const std::size_t whole = out.used / kOutputBlockSize * kOutputBlockSize;
  write_out(out, out.buffer.data(), whole);
  std::memmove(out.buffer.data(), out.buffer.data() + whole, out.used - whole);
  out.used -= whole;
}

bool flush_output(ListingStream& out) {
  write_out(out, out.buffer.data(), out.used);
  out.used = 0;
  return !out.failed;
}

void write_block(ListingStream& out, const char* bytes, std::size_t size) {
  // Tops the buffer up to a whole block and writes it; whole blocks of the
  // bytes beyond go out from where they lie; the rest waits in the buffer.
  if (out.used > 0) {
    const std::size_t to_block = kOutputBlockSize - out.used % kOutputBlockSize;
    const std::size_t part = size < to_block ? size : to_block;
    std::memcpy(out.buffer.data() + out.used, bytes, part);
    out.used += part;
    bytes += part;
    size -= part;
    if (out.used % kOutputBlockSize != 0) return;
    flush_blocks(out);
  }
  const std::size_t whole = size / kOutputBlockSize * kOutputBlockSize;
  write_out(out, bytes, whole);
  std::memcpy(out.buffer.data(), bytes + whole, size - whole);
  out.used = size - whole;
}

}  // namespace pelmora
