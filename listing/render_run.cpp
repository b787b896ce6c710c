#include "listing/render_run.h"

namespace pelmora {

char* render_run(const LineRecord& start, std::span<const unsigned char> records, char* out) {
  return render_run_marked(start, records, out, NoMarks{});
}

}  // namespace pelmora
