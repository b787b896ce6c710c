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
  if (size <= out.buffer.size() - out.used) {
    std::memcpy(out.buffer.data() + out.used, bytes, size);
    out.used += size;
    return;
  }
  // Large blocks go out directly, without a copy through the buffer.
  if (!flush_output(out)) return;
  if (out.memory != nullptr) {
    out.memory->append(bytes, size);
  } else if (out.file == nullptr || std::fwrite(bytes, 1, size, out.file) != size) {
    out.failed = true;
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
