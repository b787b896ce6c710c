/*
 * Renders records one at a time through a single reused buffer.
 */
#include "driver/work_pass.h"

#include "image/reader.h"
#include "listing/renderer.h"

namespace pelmora {

std::size_t list_records(ByteSource& in, LineRecord& record_buffer, ListingStream& listing) {
  std::size_t lines = 0;
  // Failure is checked first, so no further record is consumed after it.
  while (!listing.failed && read_record(in, record_buffer) == 0) {
    render_record(record_buffer, listing);
    write_line_end(listing);
    ++lines;
  }
  return lines;
}

}  // namespace pelmora
