/*
 * Renders records through the shared template as an ordinary function, with marks that do nothing.
 */
#include "listing/render_records.h"

namespace pelmora {

Rendered render_records(LineRecord& record_buffer, std::span<const unsigned char> bytes,
                        std::size_t max_records, char* out) {
  // kTerminatedOnly stays false, so an unterminated record still gets a line: its number alone.
  return render_records_marked(record_buffer, bytes, max_records, out, NoMarks{});
}

}  // namespace pelmora
