// Marks (listing/render_line.h) that note what a run of records holds
// besides its text: the anomalies found inside whole records, as the
// renderer walks them, for an AnomalyWatch to take in image order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/format.h"
#include "image/framing.h"
#include "pass/anomaly_watch.h"
#include "pelmora/pelmora.h"

namespace pelmora {

// True iff one of the ten packed digits of a decimal field is above 9.
inline bool has_digit_above_nine(const unsigned char* field) {
  std::uint64_t digits = 0;
  for (int i = 1; i <= 5; ++i) digits = digits << 8 | field[i];
  // Adding 6 to every nibble starts a carry only at a nibble above 9 (the
  // top one's goes to bit 40).
  constexpr std::uint64_t kSixes = 0x66666666'66u;
  constexpr std::uint64_t kNibbleCarries = 0x111'1111'1110u;
  return (((digits + kSixes) ^ digits ^ kSixes) & kNibbleCarries) != 0;
}

template <Watching kWatching>
class AnomalyMarks {
 public:
  // Notes into found. previous_line: the line number of the whole record
  // before the run's first, if there is one. watch: where a single pass
  // hands each run's notes (null for a batch, whose drain does).
  AnomalyMarks(std::vector<FoundAnomaly>& found, std::optional<unsigned> previous_line,
               AnomalyWatch* watch = nullptr)
      : found_(found), previous_line_(previous_line), watch_(watch) {}

  // For a batch: the run's bytes, where each record stands.
  void set_run(std::span<const unsigned char> bytes) { run_ = bytes.data(); }

  void begin_run(std::span<const unsigned char> bytes, std::uint64_t image_offset, const char*,
                 std::uint64_t) {
    flush();
    run_ = bytes.data();
    base_ = image_offset;
  }
  // Hands what the last run found to the watch.
  void flush() {
    if (watch_ == nullptr) return;
    watch_->take(found_, base_);
    found_.clear();
  }

  void begin_record(std::size_t at) {
    at_ = static_cast<std::uint32_t>(at);
    record_ = run_ + at;
    line_ = static_cast<std::uint16_t>(record_[kLineHigh] * 256u + record_[kLineLow]);
    end_ = terminator_position(record_[kBodyLength]);
    const bool terminated = record_[end_] == kLineTerminator;
    if (!terminated) note(Found::kNoTerminator, 0);
    if (previous_line_ && line_ <= *previous_line_) note(Found::kLineOrder, 0);
    previous_line_ = line_;
    if (kWatching == Watching::kAll && terminated) note(Found::kDefinedLine, 0);
  }

  void item(ItemKind kind, const char*, const char*, std::size_t first, std::size_t past) {
    // Only an item whose operands lie before the terminator is looked at:
    // one that runs past it is an overrun alone.
    if (past > end_) return;
    if (kind == ItemKind::kDecimal) {
      if (has_digit_above_nine(record_ + first + 2)) note(Found::kBadDigit, first);
      return;
    }
    if constexpr (kWatching == Watching::kAll) {
      switch (kind) {
        case ItemKind::kUndefinedCode:
          note(Found::kUndefinedCode, first, record_[first + 1]);
          break;
        case ItemKind::kControlByte:
          note(Found::kControlByte, first, record_[first]);
          break;
        case ItemKind::kInteger:
          note(Found::kReference, first, record_[first + 1] * 256u + record_[first + 2]);
          break;
        default:
          break;
      }
    }
  }

  void overrun(std::size_t first) { note(Found::kOverrun, first); }
  void end_record(std::size_t, std::size_t, const char*, const char*) const {}

  std::optional<unsigned> previous_line() const { return previous_line_; }

 private:
  void note(Found kind, std::size_t first, unsigned value = 0) {
    found_.push_back({static_cast<std::uint32_t>(at_ + first), line_,
                      static_cast<std::uint16_t>(value), kind});
  }

  std::vector<FoundAnomaly>& found_;
  std::optional<unsigned> previous_line_;
  AnomalyWatch* watch_;
  const unsigned char* run_ = nullptr;
  std::uint64_t base_ = 0;
  const unsigned char* record_ = nullptr;
  std::uint32_t at_ = 0;
  std::uint16_t line_ = 0;
  std::size_t end_ = 0;
};

// Marks that tell two others of everything.
template <typename First, typename Second>
struct BothMarks {
  First& first;
  Second& second;
  void begin_run(std::span<const unsigned char> bytes, std::uint64_t image_offset, const char* out,
                 std::uint64_t listing_offset) {
    first.begin_run(bytes, image_offset, out, listing_offset);
    second.begin_run(bytes, image_offset, out, listing_offset);
  }
  void begin_record(std::size_t at) {
    first.begin_record(at);
    second.begin_record(at);
  }
  void item(ItemKind kind, const char* begin, const char* end, std::size_t from, std::size_t past) {
    first.item(kind, begin, end, from, past);
    second.item(kind, begin, end, from, past);
  }
  void overrun(std::size_t at) {
    first.overrun(at);
    second.overrun(at);
  }
  void end_record(std::size_t at, std::size_t size, const char* line, const char* text_end) {
    first.end_record(at, size, line, text_end);
    second.end_record(at, size, line, text_end);
  }
};

}  // namespace pelmora
