// Frames and renders a stretch of records into listing lines: the one piece of
// work that both passes share, so that they give the same listing by
// construction.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

#include "image/format.h"
#include "image/framing.h"
#include "image/record_buffer.h"
#include "listing/listing_stream.h"
#include "listing/render_line.h"
#include "listing/text_bounds.h"

namespace pelmora {

// The most the lines of `records` whole records taking `bytes` image bytes
// can take, line ends included: line_text_bound(N) + 2 for each, summed.
constexpr std::size_t records_text_bound(std::size_t bytes, std::size_t records) {
  return 5 * (bytes - kRecordHeadSize * records) + (line_text_bound(0) + sizeof kLineEnd) * records;
}

// The most records a stretch of `bytes` image bytes may take for its text to
// stay within 6 bytes per image byte: a record's line takes at most 5 bytes
// for each of its bytes and 23 more.
constexpr std::size_t records_within_six_per_byte(std::size_t bytes) {
  return bytes / (line_text_bound(0) + sizeof kLineEnd - 5 * kRecordHeadSize);
}

struct Rendered {
  char* end;     // of the text written
  Framed taken;  // the records rendered
};

namespace render_records_detail {

// Renders the record of `size` bytes at bytes[at] as a line at out, and
// returns the end of its text.
template <bool kWriteText, typename Marks>
[[gnu::always_inline]] inline char* render_record(LineRecord& record_buffer,
                                                  std::span<const unsigned char> bytes,
                                                  std::size_t at, std::size_t size, char* out,
                                                  Marks& marks) {
  const unsigned char* const record = bytes.data() + at;
  SpecialBytes special;
  if (bytes.size() - at >= size + kSpecialPiece) {
    copy_record_finding_special_bytes(record_buffer, record, size, special);
  } else {  // at the end of the bytes, past which nothing may be read
    copy_record(record_buffer, record, size);
    find_special_bytes(record_buffer.data(), size, special);
  }
  marks.begin_record(at);
  char* const line = out;
  out = render_line_special<kWriteText>(record_buffer, special, out, marks);
  marks.end_record(at, size, line, out);
  if constexpr (kWriteText) {
    std::memcpy(out, kLineEnd, sizeof kLineEnd);
    out += sizeof kLineEnd;
  }
  return out;
}

}  // namespace render_records_detail

// Renders the whole records at the start of `bytes`, at most max_records of
// them, as listing lines at out. Each is rendered as the single pass renders
// it after reading it into record_buffer, which holds the state before the
// first and is left as reading all of them one by one leaves it: the same
// stale bytes show beyond a short record. Tells marks of each record and
// item (render_line.h).
// With kTerminatedOnly, it stops before the first record whose last byte
// is not the terminator, as salvage lists no such record, or that the
// record after it in `bytes` does not follow, whole and terminated (the
// salvage framer judges it, and the last). Without kWriteText it writes
// nothing, and tells marks the same (render_line.h).
// REQUIRES: out has room for records_text_bound of what is taken, plus
// kCopySlack bytes.
// Inlined into each pass, with the marks' calls, as they must be to be fast.
template <bool kTerminatedOnly = false, bool kWriteText = true, typename Marks>
[[gnu::always_inline]] inline Rendered render_records_marked(LineRecord& record_buffer,
                                                             std::span<const unsigned char> bytes,
                                                             std::size_t max_records, char* out,
                                                             Marks&& marks) {
  using namespace render_records_detail;
  if constexpr (kTerminatedOnly) {
    // Framed apart first, in a loop of its own, and the rendering loop
    // then frames nothing: the look at the record after each, made inside
    // the rendering loop, cost far more. The first record and each one
    // after a record taken must be whole and terminated.
    std::size_t records = 0;
    for (std::size_t at = 0, size = terminated_record_at(bytes, 0);
         size != 0 && records < max_records; ++records) {
      const std::size_t after = terminated_record_at(bytes, at + size);
      if (after == 0) break;
      at += size;
      size = after;
    }
    max_records = records;
  }
  Framed taken;
  for (; taken.records < max_records; ++taken.records) {
    // Framed already with kTerminatedOnly.
    const std::size_t size = kTerminatedOnly ? record_size(bytes.data() + taken.bytes)
                                             : whole_record_at(bytes, taken.bytes);
    if (size == 0) break;
    out = render_record<kWriteText>(record_buffer, bytes, taken.bytes, size, out, marks);
    taken.bytes += size;
  }
  return {out, taken};
}

Rendered render_records(LineRecord& record_buffer, std::span<const unsigned char> bytes,
                        std::size_t max_records, char* out);

}  // namespace pelmora
