#include "image/record_buffer.h"

#include <array>

#include "image/framing.h"

namespace pelmora {

void advance_record_buffer(LineRecord& record_buffer, std::span<const unsigned char> records) {
  // Position j ends up holding byte j of the last record longer than j.
  // Advancing over the records is advancing over windows of them in turn;
  // each window is walked from its last record back, and a record shows
  // only where it is longer than every later one in the window. Walking
  // back, that is rarely so: a branch the processor guesses right.
  constexpr std::size_t kWindow = 1024;
  std::array<std::size_t, kWindow> offsets;
  for (std::size_t at = 0; at < records.size();) {
    std::size_t count = 0;
    for (; count < kWindow && at < records.size(); ++count) {
      offsets[count] = at;
      at += record_size(records.data() + at);
    }
    std::size_t covered = 0;  // positions below this hold a later record's bytes
    for (std::size_t i = count; i-- > 0 && covered < kLongestRecord;) {
      const unsigned char* const record = records.data() + offsets[i];
      const std::size_t size = record_size(record);
      if (size > covered) {
        std::memcpy(record_buffer.data() + covered, record + covered, size - covered);
        covered = size;
      }
    }
  }
}

}  // namespace pelmora
