// Frames line records by their length bytes: where each whole record begins
// and ends in a run of bytes. Interprets nothing inside a body.
#pragma once

#include <cstddef>
#include <span>

#include "image/format.h"

namespace pelmora {

struct Framed {
  std::size_t bytes = 0;    // the whole records take bytes[0, bytes)
  std::size_t records = 0;  // and there are this many
};

// Frames the whole records at the start of bytes, at most max_records of
// them. Stops at the first record that bytes does not hold whole (its head,
// or its body, runs past the end).
inline Framed frame_records(std::span<const unsigned char> bytes, std::size_t max_records) {
  Framed framed;
  const std::size_t size = bytes.size();
  while (framed.records < max_records && size - framed.bytes >= kRecordHeadSize) {
    const std::size_t record = kRecordHeadSize + bytes[framed.bytes + kBodyLength];
    if (size - framed.bytes < record) break;
    framed.bytes += record;
    ++framed.records;
  }
  return framed;
}

// The size of the whole record at the start of bytes. REQUIRES: bytes holds
// at least its head.
inline std::size_t record_size(const unsigned char* record) {
  return kRecordHeadSize + record[kBodyLength];
}

}  // namespace pelmora
