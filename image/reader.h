// Validates the header, discards the preamble and frames the program into
// line records. Interprets nothing inside a record's body.
#pragma once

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

}  // namespace pelmora
