// The single pass: every record of the image, in order, on the calling
// thread. The batched pass must give the same listing byte for byte; this
// is what the tests and the fuzzer hold it to.
#pragma once

#include <cstddef>

#include "image/byte_source.h"
#include "image/format.h"
#include "listing/listing_stream.h"

namespace pelmora {

// Reads records until the input ends, writes each as one listing line, and
// returns how many were written. Leaves record_buffer as reading every
// record one by one would, the record cut short at the end included. Stops
// early once a write to the listing has failed.
// REQUIRES: the header and the preamble have been consumed.
std::size_t single_pass(ByteSource& in, LineRecord& record_buffer, ListingStream& listing);

}  // namespace pelmora
