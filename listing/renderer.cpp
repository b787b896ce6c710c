#include "listing/renderer.h"

#include <cstdio>

namespace pelmora {

void render_record(const LineRecord& record_buffer, ListingStream& listing) {
  char* out = reserve(listing, 8);
  const unsigned line = record_buffer[kLineHigh] * 256u + record_buffer[kLineLow];
  out += std::snprintf(out, 8, "%u ", line);
  commit(listing, out);
}

}  // namespace pelmora
