// How reading records changes record_buffer: each record overwrites
// positions 0 to N+2 and leaves every later position as it was, so bytes of
// earlier, longer records show beyond a short one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// Where the last record of each size lies among records back to back:
// all that reading them leaves in record_buffer depends on, noted as they
// are framed so that they need not be walked again.
class LastOfEachSize {
 public:
  LastOfEachSize() { clear(); }
  void clear() { at_.fill(kNone); }
  // The record of `size` bytes at records[at] comes after every one noted.
  void note(std::size_t at, std::size_t size) { at_[size] = at; }

  // Brings record_buffer to the state that reading the records noted, one
  // after the other, would leave it in: position j holds byte j of the
  // last record longer than j, if any.
  void advance(LineRecord& record_buffer, std::span<const unsigned char> records) const;

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  std::array<std::size_t, kLongestRecord + 1> at_;
};

// Brings record_buffer to the state that reading the whole records in
// `records`, back to back, one after the other, would leave it in.
void advance_record_buffer(LineRecord& record_buffer, std::span<const unsigned char> records);

}  // namespace pelmora
