// The work pass on several threads: the same listing, rendered faster.
#pragma once

#include <cstddef>

#include "image/byte_source.h"
#include "image/format.h"
#include "listing/listing_stream.h"

namespace pelmora {

// How list_records_in_parallel may share out the work.
struct ParallelPlan {
  unsigned workers = 0;  // render threads besides the caller; 0: the caller renders alone
  std::size_t batches_before_workers = 16;  // batches the caller renders before any thread starts
  std::size_t batch_bytes =
      32 * 1024;  // image bytes per batch: from 258 (the longest record) to 32 KiB
};

// One render thread for each core past the first, at most four; a small image
// is done before any starts.
ParallelPlan default_plan();

// Reads records until the input ends and writes each as one listing line,
// byte for byte as list_records does, and returns how many were written.
// Batches of records are rendered on worker threads while this thread reads
// the next ones and writes finished batches in order. Stops early once a write
// has failed. Memory is fixed: a handful of batch buffers. One pass at a time.
// REQUIRES: the header and the preamble have been consumed.
std::size_t list_records_in_parallel(ByteSource& in, LineRecord& record_buffer,
                                     ListingStream& listing, const ParallelPlan& plan);

}  // namespace pelmora
