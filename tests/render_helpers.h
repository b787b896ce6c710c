// Renders record bytes the way the passes do, into a string.
#pragma once

#include <algorithm>
#include <array>
#include <string>

#include "image/format.h"
#include "image/framing.h"
#include "listing/render_line.h"
#include "listing/special_bytes.h"
#include "listing/text_bounds.h"
#include "test_image.h"

namespace pelmora::test {

// Renders bytes placed at the start of record_buffer, which holds whatever
// it held before beyond them.
// The line of the record in record_buffer, as the passes render it: its
// special bytes found, then its text, at out (room for kMaxLineText).
inline char* render_line(const LineRecord& record_buffer, char* out) {
  SpecialBytes special;
  find_special_bytes(record_buffer.data(), record_size(record_buffer.data()), special);
  return render_line_special(record_buffer, special, out, NoMarks{});
}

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
