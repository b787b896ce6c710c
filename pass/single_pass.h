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
#include "image/salvage.h"
#include "listing/listing_stream.h"
#include "listing/render_line.h"
#include "listing/render_records.h"
#include "pass/anomaly_collector.h"
#include "pass/stretch_marks.h"

namespace pelmora {

namespace single_pass_detail {

// A stretch of records rendered at once: small enough that its lines
// always fit into one block of the listing stream.
inline constexpr std::size_t kStretchRoom = kOutputBlockSize - kCopySlack;  // reserved whole
inline constexpr std::size_t kStretchBytes = kStretchRoom / 6;
inline constexpr std::size_t kStretchRecords = records_within_six_per_byte(kStretchBytes);
static_assert(records_text_bound(kStretchBytes, kStretchRecords) <= kStretchRoom);
static_assert(kStretchBytes >= kLongestRecord, "the longest record fits into a stretch");

// Renders at most max_records of the whole records at the start of bytes,
// which begin at the source's offset, as one stretch: tells marks of it,
// writes its lines to the listing and consumes its bytes. Returns what it
// took. With kTerminatedOnly, it stops before a record without its
// terminator; without kWriteText, it writes nothing.
template <bool kTerminatedOnly, bool kWriteText, typename Marks>
[[gnu::always_inline]] inline Framed render_stretch(ByteSource& in, LineRecord& record_buffer,
                                                    ListingStream& listing,
                                                    std::span<const unsigned char> bytes,
                                                    std::size_t max_records, Marks& marks) {
  char* const out = listing.reserve(kStretchRoom + kCopySlack);
  marks.begin_stretch(bytes, in.offset(), out, listing.offset());
  const Rendered stretch = render_records_marked<kTerminatedOnly, kWriteText>(
      record_buffer, bytes, max_records, out, marks);
  marks.end_stretch(stretch.taken);
  listing.commit(stretch.end);
  in.consume(stretch.taken.bytes);
  return stretch.taken;
}

}  // namespace single_pass_detail

// Reads records until the input ends, writes each as one listing line, and
// returns how many were written. Leaves record_buffer as reading every whole
// record one by one would, and the record cut short at the end, if any,
// unread. Stops early once a write to the listing has failed. Tells marks of
// each stretch, record and item (render_line.h).
// REQUIRES: the header and the preamble have been consumed.
// Each pass is a function of its own, not inlined into its caller: the
// renderer's helpers are then inlined into its loop, as they must be to
// be fast, whatever else the caller holds. Without kWriteText, the lines
// are walked and nothing is written.
template <bool kWriteText = true, typename Marks>
[[gnu::noinline]] std::size_t single_pass_marked(ByteSource& in, LineRecord& record_buffer,
                                                 ListingStream& listing, Marks&& marks) {
  using namespace single_pass_detail;
  std::size_t lines = 0;
  while (!listing.failed()) {
    const std::span<const unsigned char> ready = in.fill_at_least(kLongestRecord);
    const Framed taken = render_stretch<false, kWriteText>(
        in, record_buffer, listing, ready.first(std::min(ready.size(), kStretchBytes)),
        kStretchRecords, marks);
    if (taken.records == 0) break;  // not one whole record is left
    lines += taken.records;
  }
  return lines;
}

std::size_t single_pass(ByteSource& in, LineRecord& record_buffer, ListingStream& listing);

// single_pass_marked with records framed by salvage: each range it skips
// is told to the collector in its place, after the lines before it.
template <bool kWriteText, typename Marks>
[[gnu::noinline]] std::size_t single_pass_salvaged(ByteSource& in, LineRecord& record_buffer,
                                                   ListingStream& listing, Marks&& marks,
                                                   SalvageFramer& framer,
                                                   AnomalyCollector& collector) {
  using namespace single_pass_detail;
  std::size_t lines = 0;
  std::uint64_t range_offset = 0;
  std::optional<unsigned> range_line;
  while (!listing.failed()) {
    const std::span<const unsigned char> ready = in.fill_at_least(kSalvageLookahead);
    if (!framer.skipping()) {
      // The records that frame as ever are rendered as the plain pass
      // renders them, framed once; the framer hears of them.
      const Framed taken = render_stretch<true, kWriteText>(
          in, record_buffer, listing, ready.first(std::min(ready.size(), kStretchBytes)),
          kStretchRecords, marks);
      if (taken.records > 0) {
        framer.listed(record_buffer[kLineHigh] * 256u + record_buffer[kLineLow]);
        lines += taken.records;
        continue;
      }
    }
    const SalvageStep step =
        framer.next(ready, ready.size() < kSalvageLookahead, kStretchRecords, kStretchBytes);
    if (step.kind == SalvageKind::kRecords) {
      lines +=
          render_stretch<false, kWriteText>(in, record_buffer, listing, ready, step.records, marks)
              .records;
      continue;
    }
    if (step.kind != SalvageKind::kSkipped) break;  // the end, or the last record cut short
    if (step.range_begins) {
      range_offset = in.offset();
      range_line = framer.last_line();
    }
    if (step.range_ends)
      collector.skipped(range_offset, step.range_bytes, lines, range_line, step.goes_on);
    in.consume(step.bytes);
  }
  return lines;
}

// The single pass, looking for what `looking` asks: each stretch's lines and
// anomalies are handed to looking.observer and the collector as soon as it
// is rendered.
std::size_t single_pass_looking(ByteSource& in, LineRecord& record_buffer, ListingStream& listing,
                                const Looking& looking, AnomalyCollector& collector,
                                SalvageFramer* salvage = nullptr);

}  // namespace pelmora
