// Frames line records by their length bytes: where each whole record begins
// and ends in a stretch of bytes. Interprets nothing inside a body.
#pragma once

#include <cstddef>
#include <span>

#include "image/format.h"

namespace pelmora {

// The size of the record at `record`, head and body. REQUIRES: its head is
// there.
inline std::size_t record_size(const unsigned char* record) {
  return kRecordHeadSize + record[kBodyLength];
}

// The size of the record at bytes[at] if bytes holds it whole (its head and
// its body), else 0.
inline std::size_t whole_record_at(std::span<const unsigned char> bytes, std::size_t at) {
  if (bytes.size() - at < kRecordHeadSize) return 0;
  const std::size_t size = record_size(bytes.data() + at);
  return bytes.size() - at < size ? 0 : size;
}

// The size of the record at bytes[at] if bytes holds it whole and it ends
// in its terminator, else 0.
inline std::size_t terminated_record_at(std::span<const unsigned char> bytes, std::size_t at) {
  const std::size_t size = whole_record_at(bytes, at);
  return size != 0 && bytes[at + size - 1] == kLineTerminator ? size : 0;
}

struct Framed {
  std::size_t bytes = 0;    // the whole records take bytes[0, bytes)
  std::size_t records = 0;  // and there are this many
};

// Frames the whole records at the start of bytes, at most max_records of
// them, calling each(at, size) for each, the record at bytes[at]. Stops at
// the first record that bytes does not hold whole (its head, or its body,
// runs past the end).
template <typename Each>
Framed frame_records(std::span<const unsigned char> bytes, std::size_t max_records, Each&& each) {
  Framed framed;
  while (framed.records < max_records) {
    const std::size_t size = whole_record_at(bytes, framed.bytes);
    if (size == 0) break;
    each(framed.bytes, size);
    framed.bytes += size;
    ++framed.records;
  }
  return framed;
}

inline Framed frame_records(std::span<const unsigned char> bytes, std::size_t max_records) {
  return frame_records(bytes, max_records, [](std::size_t, std::size_t) {});
}

}  // namespace pelmora
