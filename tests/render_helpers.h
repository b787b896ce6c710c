// Renders record bytes the way the work pass does, into a string.
#pragma once

#include <algorithm>
#include <string>

#include "image/format.h"
#include "listing/listing_stream.h"
#include "listing/renderer.h"
#include "test_image.h"

namespace pelmora::test {

// Renders bytes placed at the start of record_buffer, which holds whatever
// it held before beyond them.
inline std::string render(const Bytes& bytes, LineRecord& record_buffer) {
  std::copy(bytes.begin(), bytes.end(), record_buffer.begin());
  std::string text;
  ListingStream listing;
  open_memory_output(listing, text);
  render_record(record_buffer, listing);
  close_output(listing);
  return text;
}

inline std::string render(const Bytes& bytes) {
  LineRecord record_buffer{};
  return render(bytes, record_buffer);
}

}  // namespace pelmora::test
