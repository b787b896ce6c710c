// The single pass: every record of the image, in order, on the calling
// thread. The batched pass must give the same listing byte for byte; this
// is what the tests and the fuzzer hold it to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "image/byte_source.h"
#include "image/format.h"
#include "image/reader.h"
#include "listing/listing_stream.h"
#include "listing/render_line.h"
#include "listing/render_run.h"

namespace pelmora {

namespace single_pass_detail {

// A run of records taken at once: small enough that its lines always fit
// into one block of the listing stream.
inline constexpr std::size_t kRunRoom = kOutputBlockSize - kCopySlack;  // reserved whole
inline constexpr std::size_t kRunBytes = kRunRoom / 6;
inline constexpr std::size_t kRunRecords = records_within_six_per_byte(kRunBytes);
static_assert(run_text_bound(kRunBytes, kRunRecords) <= kRunRoom);
static_assert(kRunBytes >= kLongestRecord, "the longest record fits into a run");

}  // namespace single_pass_detail

// Reads records until the input ends, writes each as one listing line, and
// returns how many were written. Leaves record_buffer as reading every whole
// record one by one would, and the record cut short at the end, if any,
// unread. Stops early once a write to the listing has failed. Tells marks of
// each run, record and item (render_line.h).
// REQUIRES: the header and the preamble have been consumed.
template <typename Marks>
std::size_t single_pass_marked(ByteSource& in, LineRecord& record_buffer, ListingStream& listing,
                               Marks&& marks) {
  using namespace single_pass_detail;
  std::size_t lines = 0;
  while (!listing.failed()) {
    const std::span<const unsigned char> ready = in.fill_at_least(kLongestRecord);
    const std::span<const unsigned char> records = ready.first(std::min(ready.size(), kRunBytes));
    char* const out = listing.reserve(kRunRoom + kCopySlack);
    marks.begin_run(records, in.offset(), out, listing.offset());
    const Rendered run = render_run_marked(record_buffer, records, kRunRecords, out, marks);
    marks.end_run(run.taken.bytes);
    if (run.taken.records == 0) break;  // not one whole record is left
    listing.commit(run.end);
    in.consume(run.taken.bytes);
    lines += run.taken.records;
  }
  return lines;
}

std::size_t single_pass(ByteSource& in, LineRecord& record_buffer, ListingStream& listing);

}  // namespace pelmora
