/*
 * Runs the salvage framer over one image and writes down each step at the offset where it stands.
 * After the header and preamble, each turn of the loop fills a window, asks the framer for one
 * step, checks that step against the window and limits it was given, then consumes its bytes. Both
 * public overloads differ only in how they open the byte source.
 */
#include "bench/salvage_framing.h"

#include <array>
#include <random>

#include "image/byte_source.h"
#include "image/framing.h"
#include "image/reader.h"

namespace bench {

namespace {

using pelmora::ByteSource;
using pelmora::kLongestRecord;
using pelmora::kSalvageLookahead;
using pelmora::SalvageKind;

struct Limits {
  std::size_t window = kSalvageLookahead;
  std::size_t records = SIZE_MAX;
  std::size_t bytes = SIZE_MAX;
};

// Without a seed the generator is never drawn from; with one, the same seed gives the same series
// of limits.
class Driver {
 public:
  explicit Driver(const Driving& driving)
      : random_(driving.seed.value_or(0)), varied_(driving.seed) {}

  Limits limits() {
    if (!varied_) return {};
    static constexpr std::array<std::size_t, 5> kWindows = {
        kLongestRecord, kLongestRecord + 1, kSalvageLookahead, 4096, pelmora::kInputBufferSize};
    Limits limits;
    limits.window = kWindows[random_() % kWindows.size()];
    // As a batch nearly full limits them, at times to less than a record.
    if (random_() % 2) limits.records = random_() % 40;
    if (random_() % 2) limits.bytes = random_() % 3000;
    return limits;
  }

 private:
  std::mt19937_64 random_;
  bool varied_;
};

SalvageFraming frame(ByteSource& in, const Driving& driving) {
  SalvageFraming framing;
  framing.header_valid = pelmora::check_header(in);
  if (!framing.header_valid) return framing;
  if (pelmora::skip_preamble(in) < 0) {
    framing.ended_in_preamble = true;
    framing.end = in.offset();
    return framing;
  }
  framing.records_start = in.offset();
  Driver driver(driving);
  pelmora::SalvageFramer framer;
  Limits limits = driver.limits();
  SkippedRange range;
  for (;;) {
    const std::span<const unsigned char> window = in.fill_at_least(limits.window);
    // A window shorter than asked for means the image has no more bytes.
    const bool at_end = window.size() < limits.window;
    const pelmora::SalvageStep step = framer.next(window, at_end, limits.records, limits.bytes);
    // Checked first, since the cases below read and consume step.bytes from the window.
    if (step.bytes > window.size()) {
      ++framing.broken_steps;
      break;
    }
    switch (step.kind) {
      case SalvageKind::kRecords: {
        std::size_t at = 0;
        // Stops at whichever runs out first. Records of 10 and 12 bytes in a step claiming 20
        // leave at on 22, which counts as broken below.
        for (std::size_t n = 0; n < step.records && at < step.bytes; ++n) {
          const std::size_t size = pelmora::record_size(window.data() + at);
          framing.records.push_back({in.offset() + at, size});
          at += size;
        }
        if (at != step.bytes || step.records == 0 || step.records > limits.records ||
            step.bytes > limits.bytes)
          ++framing.broken_steps;
        break;
      }
      case SalvageKind::kSkipped:
        // A range may span several steps, so its start is kept until the closing one. Begun at 100
        // with 300 bytes in all, it must close at 400.
        if (step.range_begins) range = {in.offset(), 0, framer.last_line()};
        if (step.bytes == 0 && !step.range_ends) ++framing.broken_steps;
        if (step.range_ends) {
          range.bytes = step.range_bytes;
          range.goes_on = step.goes_on;
          if (range.offset + range.bytes != in.offset() + step.bytes) ++framing.broken_steps;
          framing.skipped.push_back(range);
        }
        break;
      case SalvageKind::kCutShort:
        if (!at_end || step.bytes != window.size()) ++framing.broken_steps;
        framing.cut_short = CutShort{in.offset(), step.bytes};
        break;
      case SalvageKind::kFull:
        // Limits of no records or under a longest record may rightly give kFull; the loop then
        // draws new ones.
        if (limits.records >= 1 && limits.bytes >= kLongestRecord) {
          ++framing.broken_steps;
          return framing;
        }
        break;
      case SalvageKind::kNeedMore:
        if (at_end || window.size() >= kSalvageLookahead) {
          ++framing.broken_steps;
          return framing;
        }
        break;
      case SalvageKind::kEnded:
        if (!at_end || !window.empty()) ++framing.broken_steps;
        framing.end = in.offset();
        return framing;
    }
    in.consume(step.bytes);
    limits = driver.limits();
    // A small window drawn again could bring the same answer, so the next one is large enough to
    // settle it.
    if (step.kind == SalvageKind::kNeedMore) limits.window = kSalvageLookahead;
  }
  framing.end = in.offset();
  return framing;
}

}  // namespace

SalvageFraming salvage_framing(pelmora::Source& source, const Driving& driving) {
  ByteSource in;
  in.open(source);
  return frame(in, driving);
}

SalvageFraming salvage_framing(std::span<const unsigned char> image, const Driving& driving) {
  ByteSource in;
  in.open(image);
  return frame(in, driving);
}

}  // namespace bench
