// How much room the text of a record's listing line can take.
#pragma once

#include <cstddef>

#include "image/format.h"

namespace pelmora {

// The text of a record with body length N is at most line_text_bound(N)
// bytes: 6 for the line number and its space, and at most 5 per byte taken by
// an item (a keyword writes at most 10 for its 2 bytes), where the last item,
// starting before the terminator, may take up to 7 bytes past it.
constexpr std::size_t line_text_bound(std::size_t body_length) { return 5 * body_length + 36; }

// Whole-word copies may touch up to this many bytes past the end of the text:
// plain text is copied kTextCopyBlock bytes at a time, however short it is.
inline constexpr std::size_t kCopySlack = kTextCopyBlock;

// Room that any record's line needs.
inline constexpr std::size_t kMaxLineText = line_text_bound(kMaxBodyLength) + kCopySlack;

}  // namespace pelmora
