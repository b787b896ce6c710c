#include "image/salvage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "image/framing.h"

namespace pelmora {

namespace {

// A restart needs at least this many records that frame, but at the very
// end of the image. One alone is not enough: many body bytes have a length
// byte after them that points at a terminator, by chance.
constexpr std::size_t kFewestRecords = 2;
static_assert(kFewestRecords >= 2 && kFewestRecords <= kRestartRecords,
              "restart_at compares the first two records");

// How far above the last line listed a record may be and still go on from
// it (a lone record at the end, the first before a new program, the first
// of a place that continues): at most twice the last line, and at most
// this, which bounds it in high numbers, where twice the last line is
// above any line.
constexpr unsigned kFarthestAbove = 2048;

// Whether line is above last by at most that.
bool near_above(unsigned line, unsigned last) {
  return line > last && line <= 2 * last && line - last <= kFarthestAbove;
}

// The bytes that the resynchronising scans reject together.
constexpr std::size_t kScanGroup = 8;

// Whether the record that would start at w[at] ends in a terminator.
// REQUIRES: w holds a longest record from at.
bool ends_in_terminator(const unsigned char* w, std::size_t at) {
  return w[at + terminator_position(w[at + kBodyLength])] == kLineTerminator;
}

// Whether none of the kScanGroup records that would start from w[at] on
// ends in a terminator, with one branch: in random bytes that takes half
// the time of one by one. REQUIRES: w holds a longest record from each.
bool none_in_group(const unsigned char* w, std::size_t at) {
  unsigned any = 0;
  for (std::size_t k = 0; k < kScanGroup; ++k) any |= ends_in_terminator(w, at + k) ? 1u : 0u;
  return any == 0;
}

// Whether a scan may pass over the kScanGroup bytes from bytes[first] on
// together, all of them before `end`: bytes holds a longest record from
// each, and none begins one that ends in a terminator.
bool group_passes(std::span<const unsigned char> bytes, std::size_t first, std::size_t end) {
  return first + kScanGroup <= end && first + kScanGroup - 1 + kLongestRecord <= bytes.size() &&
         none_in_group(bytes.data(), first);
}

unsigned line_at(const unsigned char* record) {
  return record[kLineHigh] * 256u + record[kLineLow];
}

// Whether a line continues the last one listed: above it, or the first.
bool continues(unsigned line, std::optional<unsigned> last) { return !last || line > *last; }

struct Restart {
  // Whether listing may go on here, and how surely: 3 where kRestartRecords
  // frame, 2 where fewer do before what does not frame, 1 for a lone record
  // at the end of the image; 0 where it may not.
  unsigned strength = 0;
  unsigned line = 0;  // of the first record
  // Its first line continues the last one listed, and so does the second:
  // no new program begins right after the first; and the first is near
  // above the last: records far above it are no surer than bytes that
  // frame by chance.
  bool continues = false;
  bool drops_after_first = false;  // a new program begins right after the first
};

// Whether listing may go on at from[0], a whole record that ends in its
// terminator. The records from there are taken while each is whole and
// ends in its terminator, kRestartRecords of them, and listing may go on
// if there are as many, or at least kFewestRecords followed by what does
// not frame (a record without its terminator, or the end of the image,
// where the next may be cut short: the records between two faults close
// together), or one that ends the image, above the last line listed, at
// most twice it and at most kFarthestAbove above it (a line far above is
// likelier body bytes, and would hide the damage within them).
// Their line numbers ascend, but for one drop to a new program after the
// last one: to a line not above the last listed (below the first of them,
// after two or more, before any, or where the first of them is already
// below the last listed: programs of a few lines follow one another), and
// followed by at least one more record that ascends, or by the end of the
// image.
// Right after the first of them the drop is a new program only where the
// first continues the last line listed, near above it (as for a lone
// record at the end), or, before any line is listed, where the new
// program's one record ends the image (a program of two lines after
// damage in the first); a new program of one record that ends the image
// may begin at the line its first began at (programs often begin at the
// same line); else that first, above the records after it, is likelier
// body bytes taken for a record's head. So is a first that drops below
// the last line listed while the second goes back above it; not one that
// repeats the last line, which body bytes match once in 65,536: a program
// may begin at the line the one before it ended at.
// Periodic bytes, a program whose lines are all the same, frame again and
// again from a wrong byte: their line numbers drop back to where they were,
// which is no new program.
Restart restart_at(std::span<const unsigned char> from, bool at_end, std::optional<unsigned> last) {
  // Most often, in bytes that are no records, the second is whole and has
  // no terminator: settled at once.
  if (const std::size_t first = record_size(from.data()); from.size() - first >= kRecordHeadSize) {
    const std::size_t second = record_size(from.data() + first);
    if (from.size() - first >= second && from[first + second - 1] != kLineTerminator) return {};
  }
  unsigned lines[kRestartRecords + 1];
  std::size_t count = 0;
  std::size_t at = 0;
  std::size_t drop = 0;        // the record whose line drops, if any
  bool framing_stops = false;  // at what does not frame
  const bool starts_below = !continues(line_at(from.data()), last);
  // One more record where the last one drops.
  while (count < kRestartRecords || (drop != 0 && count < drop + 2)) {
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
      const bool last_of_image = at_end && at + size == from.size();
      const bool new_program =
          drop == 0 &&
          (last && !starts_below ? line <= *last && (count > 1 || near_above(lines[0], *last))
                                 : (count > 1 || (!last && last_of_image)) &&
                                       (line < lines[0] || (line == lines[0] && last_of_image)));
      if (!new_program) break;
      drop = count;
    }
    lines[count++] = line;
    at += size;
  }
  const bool to_the_end = at_end && at == from.size();  // the records end the image
  // A new program of one record may end the image.
  if (drop != 0 && count < drop + 2 && !to_the_end) return {};
  const bool ends_image = count == 1 && to_the_end && last && near_above(lines[0], *last);
  if (count < kRestartRecords && !(framing_stops && count >= kFewestRecords) && !ends_image)
    return {};
  if (starts_below && lines[0] < *last && count > 1 && lines[1] > *last) return {};
  return {count >= kRestartRecords  ? 3u
          : count >= kFewestRecords ? 2u
                                    : 1u,
          lines[0], drop != 1 && (!last || near_above(lines[0], *last)), drop == 1};
}

// Whether the records that frame from bytes[a] on and those from bytes[b]
// on meet, at a byte where one of each starts, within kRestartRecords + 1
// of each: from there the two go on alike. Not at the end of the image.
bool meet(std::span<const unsigned char> bytes, std::size_t a, std::size_t b) {
  std::size_t steps_a = 0;
  std::size_t steps_b = 0;
  while (a != b) {
    const bool a_behind = a < b;
    std::size_t& behind = a_behind ? a : b;
    std::size_t& steps = a_behind ? steps_a : steps_b;
    const std::size_t size = terminated_record_at(bytes, behind);
    if (size == 0 || ++steps > kRestartRecords + 1) return false;
    behind += size;
  }
  return a < bytes.size();  // not at the end of the image
}

// Which of the bytes after a restart's first byte begin a record that is
// whole and ends in its terminator, as chosen_restart's scan finds them,
// for inner_restart to ask of the same bytes without looking again.
class TerminatedAfter {
 public:
  // Bytes are counted from the restart's first; known for [lo, hi), hi at
  // most kLongestRecord, lo at least 1.
  explicit TerminatedAfter(std::size_t lo) : lo_(lo), hi_(lo) {}
  void add(std::size_t k) { bits_[k / 64] |= std::uint64_t{1} << (k % 64); }
  void known_up_to(std::size_t hi) { hi_ = hi; }
  bool holds(std::size_t k) const { return k >= lo_ && k < hi_; }
  // The last byte up to k that may begin one, or lo - 1 where none does.
  // REQUIRES: holds(k).
  std::size_t last_up_to(std::size_t k) const {
    std::uint64_t word = bits_[k / 64] & (~std::uint64_t{0} >> (63 - k % 64));
    for (std::size_t w = k / 64;; word = bits_[--w]) {
      if (word != 0) {
        const std::size_t found = w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(word));
        return found >= lo_ ? found : lo_ - 1;
      }
      if (w == lo_ / 64) return lo_ - 1;
    }
  }

 private:
  std::size_t lo_;
  std::size_t hi_;
  std::array<std::uint64_t, (kLongestRecord + 63) / 64> bits_{};
};

// Body bytes can pass for a record's head whose length byte happens to
// point at a terminator: then the records within those bytes are lost to a
// line that the program never had. So where two or more records frame in
// the first record of a restart, continuing the last line listed, in
// ascending order, and ending just where it ends, below the line after it,
// listing goes on at the first of them; so it does at a single one, where
// its line is nearer above the last line listed than the first record's.
// Returns the offset of it, or 0. `known`, if given, tells of from[0]'s
// bytes which may begin such a record.
std::size_t inner_restart(std::span<const unsigned char> from, std::optional<unsigned> last,
                          const TerminatedAfter* known) {
  const std::size_t end = record_size(from.data());
  const std::span<const unsigned char> first = from.first(end);
  // No line after it at the end of the image.
  const unsigned after = from.size() - end >= kRecordHeadSize ? line_at(from.data() + end) : 65536;
  const unsigned outer = line_at(from.data());
  // From the end back, once over its bytes: how many records frame from
  // each byte up to the end, their lines ascending below `after` (0: none).
  std::array<unsigned char, kLongestRecord> chain;
  std::fill_n(chain.begin(), end, 0);  // only what is used: this runs at every restart
  std::size_t found = 0;
  for (std::size_t at = end - kRecordHeadSize; at > 0; --at) {
    if (known != nullptr && known->holds(at)) {
      // Straight down to the next that may, or to below what is known.
      if (const std::size_t may = known->last_up_to(at); may != at) {
        at = may + 1;
        continue;
      }
    } else if (at >= kScanGroup && group_passes(from, at + 1 - kScanGroup, at + 1)) {
      // Eight at once, down to 1, where none ends in a terminator.
      at -= kScanGroup - 1;
      continue;
    }
    const std::size_t size = terminated_record_at(first, at);
    if (size == 0) continue;
    const unsigned line = line_at(from.data() + at);
    const std::size_t next = at + size;
    if (next == end) {
      chain[at] = line < after ? 1 : 0;
    } else if (chain[next] != 0 && line < line_at(from.data() + next)) {
      chain[at] = static_cast<unsigned char>(chain[next] + 1);
    }
    if (continues(line, last) && (chain[at] >= 2 || (chain[at] == 1 && line < outer))) found = at;
  }
  return found;
}

// A restart chosen past the first found often has the records before it,
// down to the damage, leading up to it, while one that frames by chance
// over them stood for it: where chains of two or more records, each
// whole and terminated, ascending from a line that continues the last one
// listed to below the line at window[to], run from a byte of [from, to)
// to exactly window[to], returns the start of the one of most records (of
// those as long, the first); else `to`. With `head_of_four`, window[from]
// is a place of kRestartRecords, and none starts within its head.
std::size_t chain_into(std::span<const unsigned char> window, std::size_t from, std::size_t to,
                       bool head_of_four, std::optional<unsigned> last) {
  const unsigned line_to = line_at(window.data() + to);
  // From `to` back, once over the bytes: how many records lead from each
  // byte up to `to`, their lines ascending below line_to (0: none).
  std::array<unsigned short, 2 * kLongestRecord> chain;  // chosen_restart's to - from fits
  if (to - from > chain.size()) return to;
  std::fill_n(chain.begin(), to - from, 0);
  std::size_t start = to;
  std::size_t most = kFewestRecords;
  for (std::size_t at = to; at-- > from;) {
    // Eight at once, down to `from`, where none ends in a terminator.
    if (at + 1 >= from + kScanGroup && group_passes(window, at + 1 - kScanGroup, at + 1)) {
      at -= kScanGroup - 1;
      continue;
    }
    const std::size_t size = terminated_record_at(window, at);
    if (size == 0 || at + size > to) continue;
    const unsigned line = line_at(window.data() + at);
    const std::size_t next = at + size;
    unsigned short& here = chain[at - from];
    if (next == to) {
      here = line < line_to ? 1 : 0;
    } else if (chain[next - from] != 0 && line < line_at(window.data() + next)) {
      here = static_cast<unsigned short>(chain[next - from] + 1);
    }
    const bool in_head = head_of_four && at > from && at < from + kRecordHeadSize;
    if (here >= most && continues(line, last) && !in_head) {
      most = here;
      start = at;
    }
  }
  return start;
}

// Where listing goes on, given that it may at window[at] (`restart`).
// Bytes within the first record from there may start other restarts, and
// it cannot be both. Restarts whose records meet go on alike, and the first
// of them stands for them all (inner_restart judges the bytes before its
// first record ends). Of those that do not meet, a lone record at the end
// of the image gives way to any other; then the one is taken whose lines
// continue the last line listed, the first of them nearest above it (before
// any line is listed, the first of them: a low line number there is as
// likely body bytes as anything); where
// none does, one of kRestartRecords records before fewer, one without a
// new program right after its first record, and else the first. Where the
// best is of fewer than kRestartRecords records, the restarts within a
// longest record of window[at] compete too. Records that lead up to the
// one taken, from window[at] on, go before it (chain_into).
std::size_t chosen_restart(std::span<const unsigned char> window, std::size_t at, Restart restart,
                           bool at_end, std::optional<unsigned> last) {
  const std::size_t far = std::min(window.size(), at + kLongestRecord);
  auto reach = [&](std::size_t from, const Restart& r) {
    return r.strength < 3 ? far : std::min(far, from + record_size(window.data() + from));
  };
  std::array<std::size_t, kLongestRecord> firsts;  // of those that meet, each
  std::size_t count = 0;
  std::size_t best = at;
  Restart best_restart = restart;
  std::size_t until = reach(at, restart);
  // Within the head of a place of kRestartRecords, no other: framed from
  // there, its own low line byte or length byte would be a line's high one.
  const std::size_t from = restart.strength == 3 ? at + kRecordHeadSize : at + 1;
  TerminatedAfter terminated(from - at);  // what the scan finds, counted from at
  for (std::size_t other = from; other < until; ++other) {
    if (group_passes(window, other, until)) {
      other += kScanGroup - 1;
      continue;
    }
    if (terminated_record_at(window, other) == 0) continue;
    terminated.add(other - at);
    const Restart r = restart_at(window.subspan(other), at_end, last);
    if (r.strength == 0) continue;
    if (meet(window, at, other) ||
        std::any_of(firsts.begin(), firsts.begin() + static_cast<std::ptrdiff_t>(count),
                    [&](std::size_t first) { return meet(window, first, other); }))
      continue;
    firsts[count++] = other;
    const bool lone = r.strength == 1;
    const bool best_lone = best_restart.strength == 1;
    const bool better = lone != best_lone                       ? best_lone
                        : r.continues != best_restart.continues ? r.continues
                        : r.continues                           ? last && r.line < best_restart.line
                        : r.strength != best_restart.strength
                            ? r.strength > best_restart.strength
                            : best_restart.drops_after_first && !r.drops_after_first;
    if (better) {
      best = other;
      best_restart = r;
      until = std::max(until, reach(other, r));
    }
  }
  // The scan answered for every byte from `from` to `until`; counted from
  // `at`, its answers serve best's first record only while best is at.
  terminated.known_up_to(until - at);
  return chain_into(
      window, at,
      best + inner_restart(window.subspan(best), last, best == at ? &terminated : nullptr),
      restart.strength == 3, last);
}

}  // namespace

// window[0] is a whole, terminated record that the record after it does not
// follow: its length byte may be wrong, and point at a terminator by
// chance past records of the program. Where two or more records frame
// within its body, ascending from a line that continues the last one
// listed, and lead a run of records that frames on past its end to as far
// as a decision looks (or to the end of the image), returns the offset of
// the first of them: listing goes on there, and window[0]'s bytes before
// it are skipped. Else 0. One record within it is not enough: a chance
// head there often frames up to a record after the damage.
std::size_t SalvageFramer::swallowed_restart(std::span<const unsigned char> window) const {
  if (!any_listed_) return 0;
  const std::size_t size = record_size(window.data());
  const std::span<const unsigned char> seen =
      window.first(std::min(window.size(), kSalvageLookahead));
  for (std::size_t at = kRecordHeadSize; at < size; ++at) {
    if (group_passes(seen, at, size)) {
      at += kScanGroup - 1;
      continue;
    }
    if (terminated_record_at(seen, at) == 0 || !continues(line_at(seen.data() + at), last_line()))
      continue;
    // The run from here while its records are whole, terminated and ascend.
    std::size_t end = at;
    std::size_t records = 0;
    std::size_t within = 0;  // of them, those that start within window[0]
    for (unsigned line = 0;; ++records) {
      const std::size_t record = terminated_record_at(seen, end);
      if (record == 0 || (records > 0 && line_at(seen.data() + end) <= line)) break;
      line = line_at(seen.data() + end);
      if (end < size) ++within;
      end += record;
    }
    // It ends only where the bytes seen do (exactly, at the end of the image).
    const bool to_the_end =
        whole_record_at(seen, end) == 0 && (seen.size() == kSalvageLookahead || end == seen.size());
    if (within >= 2 && records >= kRestartRecords && to_the_end) return at;
  }
  return 0;
}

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
  // The range begins with a record's head: a lone record at the end that
  // starts within it takes that head's bytes for its line, and is none.
  auto goes_on_at = [this](const Restart& r, std::size_t at) {
    return r.strength > 1 || (r.strength == 1 && range_bytes_ + at >= kRecordHeadSize);
  };
  std::size_t at = from;
  bool found = false;
  Restart restart;
  while (!found && at < quick) {
    while (quick - at >= kScanGroup && none_in_group(w, at)) at += kScanGroup;
    for (const std::size_t group_end = std::min(quick, at + kScanGroup); at < group_end; ++at) {
      if (ends_in_terminator(w, at) &&
          goes_on_at(restart = restart_at(window.subspan(at), at_end, last_line()), at)) {
        found = true;
        break;
      }
    }
  }
  for (; !found && at < decidable; ++at) {
    if (terminated_record_at(window, at) != 0 &&
        goes_on_at(restart = restart_at(window.subspan(at), at_end, last_line()), at)) {
      found = true;
      break;
    }
  }
  if (found) at = chosen_restart(window, at, restart, at_end, last_line());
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

}  // namespace pelmora
