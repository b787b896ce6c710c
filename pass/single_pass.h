// The single pass: every record of the image, in order, on the calling
// thread. The batched pass must give the same listing byte for byte; this
// is what the tests and the fuzzer hold it to.
#pragma once

#include <cstddef>
#include <span>

#include "image/byte_source.h"
#include "image/format.h"
#include "image/framing.h"
#include "image/reader.h"
#include "listing/listing_stream.h"
#include "listing/render_line.h"
#include "listing/render_run.h"

namespace pelmora {

// What a caller of the single pass may watch: where each item's text lies
// in the listing, as byte offsets from its start, and how many image bytes
// each run of records took. The browser page shows both.
struct NoObserver {
  void item(Item, std::size_t, std::size_t) {}
  void progress(std::size_t) {}
};

namespace single_pass_detail {

// A run of records taken at once: small enough that its lines always fit
// into one block of the listing stream.
inline constexpr std::size_t kRunRoom = kOutputBlockSize - kCopySlack;  // reserved whole
inline constexpr std::size_t kRunBytes = kRunRoom / 6;
inline constexpr std::size_t kRunRecords = records_within_six_per_byte(kRunBytes);
static_assert(run_text_bound(kRunBytes, kRunRecords) <= kRunRoom);
static_assert(kRunBytes >= kRecordHeadSize + 255, "the longest record fits into a run");

}  // namespace single_pass_detail

// Reads records until the input ends, writes each as one listing line, and
// returns how many were written. Leaves record_buffer as reading every
// record one by one would, the record cut short at the end included. Stops
// early once a write to the listing has failed.
// REQUIRES: the header and the preamble have been consumed.
template <typename Observer>
std::size_t single_pass_observed(ByteSource& in, LineRecord& record_buffer, ListingStream& listing,
                                 Observer&& observer) {
  using namespace single_pass_detail;
  std::size_t lines = 0;
  while (!listing.failed) {
    const std::size_t ready = fill_at_least(in, kRecordHeadSize + 255);
    const std::span<const unsigned char> records(in.next, ready < kRunBytes ? ready : kRunBytes);
    char* const out = reserve(listing, kRunRoom + kCopySlack);
    const std::size_t out_offset = listing.written + listing.used;
    const Rendered run = render_run_marked(record_buffer, records, kRunRecords, out,
                                           [&](Item kind, const char* begin, const char* stop) {
                                             observer.item(kind, out_offset + (begin - out),
                                                           out_offset + (stop - out));
                                           });
    if (run.taken.records == 0) {
      // Not one whole record is left: read what there is as a record, which
      // leaves its bytes in record_buffer and reports the end.
      read_record(in, record_buffer);
      break;
    }
    commit(listing, run.end);
    in.next += run.taken.bytes;
    lines += run.taken.records;
    observer.progress(run.taken.bytes);
  }
  return lines;
}

std::size_t single_pass(ByteSource& in, LineRecord& record_buffer, ListingStream& listing);

}  // namespace pelmora
