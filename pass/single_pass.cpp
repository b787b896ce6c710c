#include "pass/single_pass.h"

namespace pelmora {

std::size_t single_pass(ByteSource& in, LineRecord& record_buffer, ListingStream& listing) {
  return single_pass_marked(in, record_buffer, listing, NoMarks{});
}

}  // namespace pelmora
