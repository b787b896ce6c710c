// Validates the header, discards the preamble and frames the program into
// line records. Interprets nothing inside a record's body.
#pragma once

#include "image/byte_source.h"
#include "image/format.h"
#include "image/framing.h"
#include "image/record_buffer.h"

namespace pelmora {

// Reads exactly 18 bytes, a missing one as -1, and returns true iff the
// header marks are all in place. A file of 16 or 17 bytes can pass. A read
// error on the way shows in in.read_failed().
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

inline int read_record(ByteSource& in, LineRecord& record_buffer) {
  const std::span<const unsigned char> window = in.window();
  const std::size_t size = whole_record_at(window, 0);
  if (size == 0) return read_record_slow(in, record_buffer);
  copy_record(record_buffer, window.data(), size);
  in.consume(size);
  return 0;
}

}  // namespace pelmora
