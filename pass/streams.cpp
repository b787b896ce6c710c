// The sources and sinks over memory that the library offers ready-made.
#include <algorithm>

#include "pelmora/pelmora.h"

namespace pelmora {

std::optional<std::size_t> MemorySource::read(std::span<unsigned char> buffer) {
  const std::size_t size = std::min(buffer.size(), rest_.size());
  std::copy_n(rest_.data(), size, buffer.data());
  rest_ = rest_.subspan(size);
  return size;
}

bool StringSink::write(std::span<const char> bytes) {
  listing_.append(bytes.data(), bytes.size());
  return true;
}

}  // namespace pelmora
