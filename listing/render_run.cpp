/*
 * Gives a run of records as listing text alone, passing marks whose calls are empty.
 */
#include "listing/render_run.h"

namespace pelmora {

Rendered render_run(LineRecord& record_buffer, std::span<const unsigned char> bytes,
                    std::size_t max_records, char* out) {
  return render_run_marked(record_buffer, bytes, max_records, out, NoMarks{});
}

}  // namespace pelmora
