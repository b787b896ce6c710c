// Validates the header, discards the preamble and frames the program into
// line records. Interprets nothing inside a record's body.
#pragma once

#include <cstring>

#include "image/byte_source.h"
#include "image/format.h"

namespace pelmora {

// Reads exactly 18 bytes, a missing one as -1, and returns true iff the
// header marks are all in place. A file of 16 or 17 bytes can pass.
bool check_header(ByteSource& in);

// Returns true iff the header holds every mark of kHeaderMarks.
bool header_is_valid(const ImageHeader& header);

// Consumes bytes up to and including the first 0x0D. Returns 0 once it has
// been consumed, -1 if the input ends first.
int skip_preamble(ByteSource& in);

// Reads the next record into positions 0 to N+2 of record_buffer and returns
// 0, or returns -1 if the input ends before the record is complete. Nothing
// else of the buffer is touched: later positions keep what an earlier,
// longer record left there.
int read_record(ByteSource& in, LineRecord& record_buffer);

// read_record for a record that may straddle the end of the source's buffer.
int read_record_slow(ByteSource& in, LineRecord& record_buffer);

// memcpy for the small sizes of a record, without touching a byte past size
// (the bytes after a record in record_buffer must keep what they hold).
// REQUIRES: size >= 3.
inline void copy_exactly(unsigned char* to, const unsigned char* from, std::size_t size) {
  if (size >= 16) {
    for (std::size_t at = 0; at + 16 < size; at += 16) std::memcpy(to + at, from + at, 16);
    std::memcpy(to + size - 16, from + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else {
    std::memcpy(to, from, 3);
  }
}

inline int read_record(ByteSource& in, LineRecord& record_buffer) {
  // The longest record is whole in the buffer: copy it in one piece.
  if (static_cast<std::size_t>(in.end - in.next) >= kRecordHeadSize + 255) {
    const std::size_t size = kRecordHeadSize + in.next[kBodyLength];
    copy_exactly(record_buffer.data(), in.next, size);
    in.next += size;
    return 0;
  }
  return read_record_slow(in, record_buffer);
}

}  // namespace pelmora
