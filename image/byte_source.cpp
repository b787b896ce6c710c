#include "image/byte_source.h"

#include <cstring>

namespace pelmora {

bool open_input(ByteSource& in, const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  // The source keeps its own buffer; a second one in the stream would only copy.
  std::setvbuf(file, nullptr, _IONBF, 0);
  open_stream(in, file);
  return true;
}

void open_stream(ByteSource& in, std::FILE* file) {
  in.file = file;
  in.next = in.end = in.buffer.data();
  in.read_failed = false;
}

void open_memory(ByteSource& in, std::span<const unsigned char> bytes) {
  in.file = nullptr;
  in.next = bytes.data();
  in.end = bytes.data() + bytes.size();
  in.read_failed = false;
}

void close_input(ByteSource& in) {
  if (in.file != nullptr) std::fclose(in.file);
  in.file = nullptr;
  in.next = in.end = nullptr;
}

int refill(ByteSource& in) {
  if (fill_at_least(in, 1) == 0) return -1;
  return *in.next++;
}

std::size_t fill_at_least(ByteSource& in, std::size_t count) {
  std::size_t ready = static_cast<std::size_t>(in.end - in.next);
  if (ready >= count || in.file == nullptr || in.read_failed) return ready;
  std::memmove(in.buffer.data(), in.next, ready);
  in.next = in.buffer.data();
  while (ready < count) {
    const std::size_t got =
        std::fread(in.buffer.data() + ready, 1, in.buffer.size() - ready, in.file);
    if (got == 0) {
      if (std::ferror(in.file)) in.read_failed = true;
      break;
    }
    ready += got;
  }
  in.end = in.buffer.data() + ready;
  return ready;
}

bool read_bytes(ByteSource& in, unsigned char* out, std::size_t count) {
  while (count > 0) {
    std::size_t ready = static_cast<std::size_t>(in.end - in.next);
    if (ready == 0) {
      const int byte = refill(in);
      if (byte < 0) return false;
      *out++ = static_cast<unsigned char>(byte);
      --count;
      continue;
    }
    if (ready > count) ready = count;
    std::memcpy(out, in.next, ready);
    in.next += ready;
    out += ready;
    count -= ready;
  }
  return true;
}

}  // namespace pelmora
