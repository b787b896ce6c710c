// Turns one line record into the text of one listing line.
#pragma once

#include "image/format.h"
#include "listing/listing_stream.h"

namespace pelmora {

// Writes the listing text of the record in record_buffer, everything but the
// line end. Reads record_buffer only.
void render_record(const LineRecord& record_buffer, ListingStream& listing);

}  // namespace pelmora
