// How reading records changes record_buffer: each record overwrites
// positions 0 to N+2 and leaves every later position as it was, so bytes of
// earlier, longer records show beyond a short one.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

#include "image/format.h"

namespace pelmora {

// Copies one record of size bytes into the start of record_buffer without
// touching a byte past size, in a few whole-word copies.
// REQUIRES: kRecordHeadSize <= size <= kLongestRecord.
inline void copy_record(LineRecord& record_buffer, const unsigned char* record, std::size_t size) {
  unsigned char* to = record_buffer.data();
  if (size >= 16) {
    for (std::size_t at = 0; at + 16 < size; at += 16) std::memcpy(to + at, record + at, 16);
    std::memcpy(to + size - 16, record + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(to, record, 8);
    std::memcpy(to + size - 8, record + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, record, 4);
    std::memcpy(to + size - 4, record + size - 4, 4);
  } else {
    std::memcpy(to, record, 3);
  }
}

// Brings record_buffer to the state that reading the whole records in
// `records`, back to back, one after the other, would leave it in. Only a
// record longer than every later one still shows, and only its bytes past
// theirs are copied.
void advance_record_buffer(LineRecord& record_buffer, std::span<const unsigned char> records);

}  // namespace pelmora
