// Renders record bytes the way the passes do, into a string.
#pragma once

#include <algorithm>
#include <array>
#include <string>

#include "image/format.h"
#include "listing/renderer.h"
#include "test_image.h"

namespace pelmora::test {

// Renders bytes placed at the start of record_buffer, which holds whatever
// it held before beyond them.
inline std::string render(const Bytes& bytes, LineRecord& record_buffer) {
  std::copy(bytes.begin(), bytes.end(), record_buffer.begin());
  std::array<char, kMaxLineText> text;
  return std::string(text.data(), render_line(record_buffer, text.data()));
}

inline std::string render(const Bytes& bytes) {
  LineRecord record_buffer{};
  return render(bytes, record_buffer);
}

}  // namespace pelmora::test
