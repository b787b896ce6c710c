// The work pass in its plainest form: every record of the image, one listing
// line each, one after the other. The command runs the batched pass
// (parallel_pass.h), which must give the same listing byte for byte; this one
// is what the tests and the fuzzer hold it to.
#pragma once

#include <cstddef>

#include "image/byte_source.h"
#include "image/format.h"
#include "listing/listing_stream.h"

namespace pelmora {

// Reads records until the input ends, writing each as one listing line, and
// returns how many were written. Stops early once a write to the listing has
// failed. REQUIRES: the header and the preamble have been consumed.
std::size_t list_records(ByteSource& in, LineRecord& record_buffer, ListingStream& listing);

}  // namespace pelmora
