#include "listing/listing_stream.h"

#include <cstring>

namespace pelmora {

bool open_output(ListingStream& out, const char* path) {
  out.file = std::fopen(path, "wb");
  if (out.file == nullptr) return false;
  // The stream keeps its own buffer; a second one in the library would only copy.
  std::setvbuf(out.file, nullptr, _IONBF, 0);
  out.memory = nullptr;
  out.failed = false;
  out.used = 0;
  return true;
}

void open_memory_output(ListingStream& out, std::string& text) {
  out.file = nullptr;
  out.memory = &text;
  out.failed = false;
  out.used = 0;
}

bool flush_output(ListingStream& out) {
  if (out.used > 0 && !out.failed) {
    if (out.memory != nullptr) {
      out.memory->append(out.buffer.data(), out.used);
    } else if (out.file == nullptr ||
               std::fwrite(out.buffer.data(), 1, out.used, out.file) != out.used) {
      out.failed = true;
    }
  }
  // After a failure the buffer is still emptied, so that writers always find
  // room; what they write is dropped and the failure stays reported.
  out.used = 0;
  return !out.failed;
}

void write_block(ListingStream& out, const char* bytes, std::size_t size) {
  // Through the buffer, so that the file is written in whole buffers at
  // offsets that are multiples of the buffer size, which the system takes best.
  while (size > 0) {
    std::size_t room = out.buffer.size() - out.used;
    if (room == 0) {
      flush_output(out);
      room = out.buffer.size();
    }
    const std::size_t part = size < room ? size : room;
    std::memcpy(out.buffer.data() + out.used, bytes, part);
    out.used += part;
    bytes += part;
    size -= part;
  }
}

bool close_output(ListingStream& out) {
  bool ok = flush_output(out);
  if (out.file != nullptr) {
    if (std::fclose(out.file) != 0) ok = false;
    out.file = nullptr;
  }
  out.memory = nullptr;
  return ok;
}

}  // namespace pelmora
