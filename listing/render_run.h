// Renders a run of whole records into listing lines: the one piece of work
// that both passes share, so that they give the same listing by construction.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

#include "image/format.h"
#include "image/framing.h"
#include "image/record_buffer.h"
#include "listing/listing_stream.h"
#include "listing/render_line.h"
#include "listing/renderer.h"

namespace pelmora {

// The most the lines of `records` whole records taking `bytes` image bytes
// can take, line ends included: line_text_bound(N) + 2 for each, summed.
constexpr std::size_t run_text_bound(std::size_t bytes, std::size_t records) {
  return 5 * (bytes - kRecordHeadSize * records) + (line_text_bound(0) + sizeof kLineEnd) * records;
}

// Writes the listing lines of the whole records laid out back to back in
// `records` at out and returns the end. Each is rendered as the single pass
// renders it after reading it into a record buffer that held `start`: the
// same stale bytes show beyond a short record. Calls marks for each item.
// REQUIRES: out has room for run_text_bound(records.size(), record count)
// plus kCopySlack bytes.
template <typename Marks>
char* render_run_marked(const LineRecord& start, std::span<const unsigned char> records, char* out,
                        Marks&& marks) {
  LineRecord record_buffer = start;
  for (std::size_t at = 0; at < records.size();) {
    const std::size_t size = record_size(records.data() + at);
    copy_record(record_buffer, records.data() + at, size);
    out = render_line_marked(record_buffer, out, marks);
    std::memcpy(out, kLineEnd, sizeof kLineEnd);
    out += sizeof kLineEnd;
    at += size;
  }
  return out;
}

char* render_run(const LineRecord& start, std::span<const unsigned char> records, char* out);

}  // namespace pelmora
