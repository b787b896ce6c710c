#include "image/record_buffer.h"

#include <array>

#include "image/framing.h"

namespace pelmora {

void advance_record_buffer(LineRecord& record_buffer, std::span<const unsigned char> records) {
  // The records that still show after the last one, with sizes falling from
  // the first to the last: a record hides every earlier one no longer than it.
  struct Survivor {
    std::size_t offset;
    std::size_t size;
  };
  std::array<Survivor, kRecordHeadSize + 256> survivors;
  std::size_t count = 0;
  for (std::size_t at = 0; at < records.size();) {
    const std::size_t size = record_size(records.data() + at);
    while (count > 0 && survivors[count - 1].size <= size) --count;
    survivors[count++] = {at, size};
    at += size;
  }
  for (std::size_t i = 0; i < count; ++i)
    copy_record(record_buffer, records.data() + survivors[i].offset, survivors[i].size);
}

}  // namespace pelmora
