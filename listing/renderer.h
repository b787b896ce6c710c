// Turns one line record into the text of one listing line.
#pragma once

#include <cstddef>

#include "image/format.h"

namespace pelmora {

// The text of a record with body length N is at most line_text_bound(N)
// bytes: 6 for the line number and its space, and at most 5 per byte taken by
// an item (a keyword writes at most 10 for its 2 bytes), where the last item,
// starting before the terminator, may take up to 7 bytes past it.
constexpr std::size_t line_text_bound(std::size_t body_length) { return 5 * body_length + 36; }

// Whole-word copies may touch up to this many bytes past the end of the text.
inline constexpr std::size_t kCopySlack = 32;

// Room that render_line needs for any record.
inline constexpr std::size_t kMaxLineText = line_text_bound(255) + kCopySlack;

// Writes the listing text of the record in record_buffer (everything but the
// line end) at out, which has room for kMaxLineText bytes, and returns its
// end. Reads record_buffer only, and no byte past position N+32 of it.
char* render_line(const LineRecord& record_buffer, char* out);

}  // namespace pelmora
