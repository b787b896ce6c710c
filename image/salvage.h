// The salvage framer: frames records by their length bytes as frame_records
// does while each is whole and ends in its terminator, and past one that
// does not, finds where whole records start again, so that the rest of a
// damaged program can still be listed. Interprets nothing inside a body.
//
// What it promises, over the bytes after the preamble:
// - Every byte is framed once: as a byte of a listed record, of a skipped
//   range, or of the last record, cut short by the end of the image.
// - A record that is whole and ends in its terminator is listed while no
//   range is being skipped, whatever its line number; so an image whose
//   records all have their terminator and fit is framed as frame_records
//   frames it. A record without its terminator is never listed. A record
//   whose wrong length byte points at a terminator by chance is listed, and
//   the bytes after it, which then do not frame, are skipped up to the next
//   restart; but where records frame within its body and lead a run that
//   goes on past its end (swallowed_restart in the .cpp says how), listing
//   goes on at them and its bytes before them are skipped. So a record is
//   listed once the one after it frames, or the image ends after it.
// - Past such a record, and past one that runs beyond the end of the
//   image, listing goes on at a byte where kRestartRecords whole,
//   terminated records follow one another with ascending line numbers (a
//   new program may begin among them), or at least two before a record
//   without its terminator or the end of the image, or one that ends the
//   image, above the last line listed, at most twice it and at most 2048
//   above it; unless their line numbers show that the first of them is
//   not a record. Of the bytes within the first record of the first such
//   place, those that start other such places compete with it, and the
//   one whose line numbers best continue the last line listed is taken
//   (before any is listed, the first); records that frame within its
//   first record and end where it ends (two or more, or one whose line is
//   nearer above the last one listed) are preferred to it, and so are
//   two or more that ascend into it from bytes after the first such place
//   (restart_at, chosen_restart, inner_restart and chain_into in the .cpp
//   say how). A record that runs beyond the end with no restart after its
//   start is the last record, cut short.
// - Each decision at a byte depends on the bytes from there up to
//   kSalvageLookahead further on (or to the end of the image, if nearer)
//   and on the line number of the last record listed, and on nothing else:
//   the framing is the same whatever windows the bytes come in, and the
//   work per byte is bounded (a byte where no record ends in a terminator
//   takes one comparison).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/byte_source.h"
#include "image/format.h"
#include "image/framing.h"

namespace pelmora {

// The most records a restart looks at: where this many frame in a row,
// listing goes on (where fewer do, only as the .cpp says).
inline constexpr std::size_t kRestartRecords = 4;
// The furthest a decision looks ahead: the records it checks, at their
// longest, one more where a new program begins among them, from any byte
// of the first record.
inline constexpr std::size_t kSalvageLookahead = (kRestartRecords + 2) * kLongestRecord;  // 1548
static_assert(kSalvageLookahead <= kInputBufferSize, "a byte source's window holds it");

// What a step frames. The first `bytes` of a kRecords step's window hold
// exactly its `records`, back to back, as frame_records frames them: the
// single pass renders them where they lie, the batched pass copies them
// into its batch, and whatever a step skips falls between two runs.
enum class SalvageKind : unsigned char {
  kRecords,   // `records` whole, terminated records, `bytes` in all, to list
  kSkipped,   // `bytes` of a skipped range: all of it, or a piece
  kCutShort,  // `bytes`, the rest of the image: the last record, cut short
  kFull,      // the next record is to be listed but exceeds the caller's limits
  kNeedMore,  // the window ends before a decision can be made
  kEnded,     // nothing of the image is left
};

struct SalvageStep {
  SalvageKind kind = SalvageKind::kEnded;
  std::size_t bytes = 0;    // to consume, from the start of the window
  std::size_t records = 0;  // kRecords only
  // kSkipped only. A range comes in one or more pieces: the first begins it
  // (the line of the last record listed, SalvageFramer::last_line, is its
  // line), the last ends it and tells its size and whether a record frames
  // after it or the image ends. The last piece may be of 0 bytes, when the
  // range was found to end right where the previous piece stopped.
  bool range_begins = false;
  bool range_ends = false;
  bool goes_on = false;
  std::uint64_t range_bytes = 0;  // on the last piece
};

class SalvageFramer {
 public:
  // Frames what starts the window: a run of records to list, a piece of a
  // skipped range, or the cut-short tail. at_end says that the window holds
  // the rest of the image. The records of a run are at most max_records,
  // and at most max_bytes in all (kFull: the next one alone exceeds them);
  // the other steps ignore the limits.
  // REQUIRES: the window starts at the first byte after the preamble, or
  // right after the bytes of the step before, which the caller consumed.
  // Never kNeedMore when the window holds kSalvageLookahead bytes or at_end
  // (ByteSource::fill_at_least(kSalvageLookahead) gives that; at_end is
  // then window.size() < kSalvageLookahead); a run of records needs no more
  // than kLongestRecord bytes of window, and is taken in one comparison
  // more per record than frame_records makes.
  SalvageStep next(std::span<const unsigned char> window, bool at_end, std::size_t max_records,
                   std::size_t max_bytes) {
    if (!skipping_) {
      const std::size_t bytes = window.size();
      const unsigned char* const w = window.data();
      std::size_t at = 0;
      std::size_t last = 0;  // the last record framed, and the one before it
      std::size_t before_last = 0;
      std::size_t records = 0;
      while (records < max_records && bytes - at >= kRecordHeadSize) {
        const std::size_t size = kRecordHeadSize + w[at + kBodyLength];
        if (bytes - at < size || size > max_bytes - at) break;
        if (w[at + size - 1] != kLineTerminator) break;
        before_last = last;
        last = at;
        at += size;
        ++records;
      }
      if (records > 0) {
        // A record is listed once the record after it frames too, or the
        // image ends after it, whatever the limits: one whose wrong length
        // byte points at a terminator by chance may hold records it
        // swallowed.
        const std::size_t after = whole_record_at(window, at);
        const bool followed = after != 0 ? w[at + after - 1] == kLineTerminator : at_end;
        if (!followed) {
          if (records > 1) {  // judged at the start of a window of its own
            --records;
            at = last;
            last = before_last;
          } else if (bytes < kSalvageLookahead && !at_end) {
            return {SalvageKind::kNeedMore};
          } else if (const std::size_t inner = swallowed_restart(window); inner != 0) {
            SalvageStep step{SalvageKind::kSkipped, inner};
            step.range_begins = true;
            step.range_ends = true;
            step.goes_on = true;
            step.range_bytes = inner;
            return step;
          }
        }
        last_line_ = w[last + kLineHigh] * 256u + w[last + kLineLow];
        any_listed_ = true;
        return {SalvageKind::kRecords, at, records};
      }
    }
    return next_slow(window, at_end);
  }

  // The line number of the last record listed; none before the first.
  std::optional<unsigned> last_line() const {
    return any_listed_ ? std::optional<unsigned>(last_line_) : std::nullopt;
  }

  // Whether a skipped range is being framed: while not, a caller may take
  // the whole, terminated records that start the window itself, as next()
  // would, and tell the framer of them.
  bool skipping() const { return skipping_; }
  // The caller listed records, the last of them numbered last_line.
  // REQUIRES: !skipping().
  void listed(unsigned last_line) {
    last_line_ = last_line;
    any_listed_ = true;
  }

 private:
  SalvageStep next_slow(std::span<const unsigned char> window, bool at_end);
  std::size_t swallowed_restart(std::span<const unsigned char> window) const;
  SalvageStep skip(std::span<const unsigned char> window, bool at_end, std::size_t from,
                   bool cut_short_if_none);

  bool skipping_ = false;          // a range is being skipped
  std::uint64_t range_bytes_ = 0;  // its pieces so far
  bool any_listed_ = false;
  unsigned last_line_ = 0;
};

}  // namespace pelmora
