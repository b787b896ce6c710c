#include "image/byte_source.h"

#include <cstring>

namespace pelmora {

void open_source(ByteSource& in, Source& source) {
  in.source = &source;
  in.next = in.end = in.buffer.data();
  in.read_failed = false;
  in.ended = false;
}

void open_memory(ByteSource& in, std::span<const unsigned char> bytes) {
  in.source = nullptr;
  in.next = bytes.data();
  in.end = bytes.data() + bytes.size();
  in.read_failed = false;
  in.ended = true;
}

int refill(ByteSource& in) {
  if (fill_at_least(in, 1) == 0) return -1;
  return *in.next++;
}

std::size_t fill_at_least(ByteSource& in, std::size_t count) {
  std::size_t ready = static_cast<std::size_t>(in.end - in.next);
  if (ready >= count || in.ended) return ready;
  std::memmove(in.buffer.data(), in.next, ready);
  in.next = in.buffer.data();
  while (ready < count) {
    const std::optional<std::size_t> got =
        in.source->read(std::span(in.buffer.data() + ready, in.buffer.size() - ready));
    if (!got || *got == 0) {
      in.read_failed = !got;
      in.ended = true;
      break;
    }
    // A source that claims more than it was given room for is not believed.
    ready += *got < in.buffer.size() - ready ? *got : in.buffer.size() - ready;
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
