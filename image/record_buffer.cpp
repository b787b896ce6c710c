#include "image/record_buffer.h"

#include <array>

#include "image/framing.h"

namespace pelmora {

void LastOfEachSize::advance(LineRecord& record_buffer,
                             std::span<const unsigned char> records) const {
  // From the longest size down, `last` is the latest record at least that
  // long: the one whose byte shows at the position just below the size.
  std::size_t last = kNone;
  for (std::size_t size = kLongestRecord; size > 0; --size) {
    if (at_[size] != kNone && (last == kNone || at_[size] > last)) last = at_[size];
    if (last != kNone) record_buffer[size - 1] = records[last + size - 1];
  }
}

void advance_record_buffer(LineRecord& record_buffer, std::span<const unsigned char> records) {
  LastOfEachSize last;
  frame_records(records, SIZE_MAX, [&](std::size_t at, std::size_t size) { last.note(at, size); });
  last.advance(record_buffer, records);
}

}  // namespace pelmora
