#include "image/salvage.h"

#include <algorithm>
#include <array>

#include "image/framing.h"

namespace pelmora {

namespace {

// A restart needs at least this many records that frame. One alone is not
// enough: many body bytes have a length byte after them that points at a
// terminator, by chance.
constexpr std::size_t kFewestRecords = 2;
static_assert(kFewestRecords >= 2 && kFewestRecords <= kRestartRecords,
              "restarts_at compares the first two records");

// The bytes that the resynchronising scan rejects together.
constexpr std::size_t kScanGroup = 8;

unsigned line_at(const unsigned char* record) {
  return record[kLineHigh] * 256u + record[kLineLow];
}

// The size of the record at bytes[at] if bytes holds it whole and it ends
// in its terminator, else 0.
std::size_t terminated_record_at(std::span<const unsigned char> bytes, std::size_t at) {
  const std::size_t size = whole_record_at(bytes, at);
  return size != 0 && bytes[at + size - 1] == kLineTerminator ? size : 0;
}

}  // namespace

SalvageStep SalvageFramer::next_slow(std::span<const unsigned char> window, bool at_end) {
  if (skipping_) return skip(window, at_end, 0, false);
  if (window.empty()) return {at_end ? SalvageKind::kEnded : SalvageKind::kNeedMore};
  const std::size_t size = whole_record_at(window, 0);
  if (size == 0) {
    if (!at_end) return {SalvageKind::kNeedMore};
    // It runs past the end of the image: cut short there, unless records
    // frame after its start, which a wrong length byte would hide.
    return skip(window, at_end, 1, true);
  }
  if (window[size - 1] == kLineTerminator) {
    // next() takes every such record that is within its limits.
    return {SalvageKind::kFull};
  }
  return skip(window, at_end, 1, false);
}

// Looks for the restart from window[from] on; window[0, from) is known to
// be skipped. With cut_short_if_none, window[0] begins a record that runs
// past the end of the image, which is the last record cut short if no
// byte after it restarts.
SalvageStep SalvageFramer::skip(std::span<const unsigned char> window, bool at_end,
                                std::size_t from, bool cut_short_if_none) {
  const bool begins = !skipping_;
  const std::size_t bytes = window.size();
  const unsigned char* const w = window.data();
  // The bytes at which a restart can be decided with what the window holds.
  const std::size_t decidable =
      at_end ? bytes : (bytes >= kSalvageLookahead ? bytes - kSalvageLookahead + 1 : 0);
  // Up to here a record's longest reach is in the window: one comparison
  // rejects a byte where no terminator stands at the end of its record.
  // Eight bytes are rejected at once, with one branch: in random bytes
  // that takes half the time of one by one.
  const std::size_t quick =
      std::min(decidable, bytes >= kLongestRecord ? bytes - kLongestRecord + 1 : 0);
  auto ends_in_terminator = [w](std::size_t at) {
    return w[at + terminator_position(w[at + kBodyLength])] == kLineTerminator;
  };
  auto none_in_group = [&](std::size_t at) {
    unsigned any = 0;
    for (std::size_t k = 0; k < kScanGroup; ++k) any |= ends_in_terminator(at + k) ? 1u : 0u;
    return any == 0;
  };
  std::size_t at = from;
  bool found = false;
  while (!found && at < quick) {
    while (quick - at >= kScanGroup && none_in_group(at)) at += kScanGroup;
    for (const std::size_t group_end = std::min(quick, at + kScanGroup); at < group_end; ++at) {
      if (ends_in_terminator(at) && restarts_at(window.subspan(at), at_end)) {
        found = true;
        break;
      }
    }
  }
  for (; !found && at < decidable; ++at) {
    if (terminated_record_at(window, at) != 0 && restarts_at(window.subspan(at), at_end)) {
      found = true;
      break;
    }
  }
  if (found) at += inner_restart(window.subspan(at));
  if (!found && !at_end) {
    at = std::max(at, from);
    if (at == 0) return {SalvageKind::kNeedMore};
    skipping_ = true;
    range_bytes_ += at;
    SalvageStep step{SalvageKind::kSkipped, at};
    step.range_begins = begins;
    return step;
  }
  if (!found && cut_short_if_none) return {SalvageKind::kCutShort, bytes};
  // The range ends here: at the restart, or at the end of the image.
  SalvageStep step{SalvageKind::kSkipped, at};
  step.range_begins = begins;
  step.range_ends = true;
  step.goes_on = found;
  step.range_bytes = range_bytes_ + at;
  skipping_ = false;
  range_bytes_ = 0;
  return step;
}

// Whether listing goes on at from[0]. The records from there are taken
// while each is whole, ends in its terminator and has a line number above
// the one before it, at most kRestartRecords of them; one drop is let pass
// after the second, as a new program may begin among them. Listing goes on
// if there are kRestartRecords, or at least kFewestRecords followed by what
// does not frame (a record without its terminator, or the end of the image,
// where the next may be cut short): the records between two faults close
// together. Against the last line listed:
// - a drop in line numbers that the records after it do not follow (they
//   are above the last line listed again) marks body bytes taken for a
//   record's head, as does a jump up that they do not follow (which the
//   ascending order already refuses);
// - a drop that they do follow is a new program after the last one.
bool SalvageFramer::restarts_at(std::span<const unsigned char> from, bool at_end) const {
  unsigned lines[kRestartRecords];
  std::size_t count = 0;
  std::size_t at = 0;
  bool dropped = false;
  bool framing_stops = false;  // at what does not frame
  while (count < kRestartRecords) {
    if (whole_record_at(from, at) == 0) {
      // Only at the end of the image: a window that does not end the image
      // holds kSalvageLookahead bytes from here.
      framing_stops = at_end;
      break;
    }
    const std::size_t size = record_size(from.data() + at);
    if (from[at + size - 1] != kLineTerminator) {
      framing_stops = true;
      break;
    }
    const unsigned line = line_at(from.data() + at);
    if (count > 0 && line <= lines[count - 1]) {
      // A new program may start among them, but not right after the first.
      if (count == 1 || dropped) break;
      dropped = true;
    }
    lines[count++] = line;
    at += size;
  }
  if (count < kRestartRecords && !(framing_stops && count >= kFewestRecords)) return false;
  return !(any_listed_ && lines[0] <= last_line_ && lines[1] > last_line_);
}

// Body bytes can pass for a record's head whose length byte happens to
// point at a terminator: then the records within those bytes are lost to a
// line that the program never had. So where two or more records frame in
// the first record of a restart, continuing the last line listed, in
// ascending order, and ending just where it ends, below the line after it,
// listing goes on at the first of them: the offset of it, or 0.
// REQUIRES: restarts_at(from, ...).
std::size_t SalvageFramer::inner_restart(std::span<const unsigned char> from) const {
  const std::size_t end = record_size(from.data());
  const std::span<const unsigned char> first = from.first(end);
  const unsigned after = line_at(from.data() + end);
  // From the end back, once over its bytes: how many records frame from
  // each byte up to the end, their lines ascending below `after` (0: none).
  std::array<unsigned char, kLongestRecord> chain{};
  std::size_t found = 0;
  for (std::size_t at = end - kRecordHeadSize; at > 0; --at) {
    const std::size_t size = terminated_record_at(first, at);
    if (size == 0) continue;
    const unsigned line = line_at(from.data() + at);
    const std::size_t next = at + size;
    if (next == end) {
      chain[at] = line < after ? 1 : 0;
    } else if (chain[next] != 0 && line < line_at(from.data() + next)) {
      chain[at] = static_cast<unsigned char>(chain[next] + 1);
    }
    if (chain[at] >= 2 && !(any_listed_ && line <= last_line_)) found = at;
  }
  return found;
}

}  // namespace pelmora
