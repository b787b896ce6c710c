/*
 * Renders one record's line as text alone, with marks that do nothing.
 */
#include "listing/renderer.h"

#include "listing/render_line.h"

namespace pelmora {

char* render_line(const LineRecord& record_buffer, char* out) {
  return render_line_marked(record_buffer, out, NoMarks{});
}

}  // namespace pelmora
