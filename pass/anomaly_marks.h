// What a run of records holds besides its text: the anomalies found inside
// whole records, for an AnomalyWatch to take in image order. Those of a
// record's head (no terminator, line order) come from a scan of the
// records' heads; those of its items from marks (listing/render_line.h)
// that the renderer tells as it walks the record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/format.h"
#include "image/framing.h"
#include "listing/number.h"
#include "pass/anomaly_watch.h"
#include "pelmora/pelmora.h"

namespace pelmora {

// Notes what the heads of the whole records in `records` say: a record
// without its terminator, a line number not above the one before
// (previous_line, which it moves on), and, into `defined` where there is
// one, each terminated record's line number.
inline void scan_record_heads(std::span<const unsigned char> records,
                              std::optional<unsigned>& previous_line,
                              std::vector<FoundAnomaly>& found, DefinedLines* defined) {
  // The first record is compared with the one before (none: below every
  // line number); each later one with its own predecessor, in a register.
  int previous = previous_line ? static_cast<int>(*previous_line) : -1;
  for (std::size_t at = 0; at < records.size();) {
    const unsigned char* const record = records.data() + at;
    const auto line = static_cast<std::uint16_t>(record[kLineHigh] * 256u + record[kLineLow]);
    const std::size_t size = record_size(record);
    const bool terminated = record[size - 1] == kLineTerminator;
    const bool out_of_order = line <= previous;
    // One branch for the rare case, whose details follow.
    if (!terminated | out_of_order) {
      const auto offset = static_cast<std::uint32_t>(at);
      if (!terminated) found.push_back({offset, line, 0, Found::kNoTerminator});
      if (out_of_order) found.push_back({offset, line, 0, Found::kLineOrder});
    }
    if (defined != nullptr && terminated) defined->set(line);
    previous = line;
    at += size;
  }
  if (previous >= 0) previous_line = static_cast<unsigned>(previous);
}

// Hands over a run's notes, the heads' and the items', merged in offset
// order (a record's head notes come before its items').
inline void hand_over(AnomalyWatch& watch, std::vector<FoundAnomaly>& heads,
                      std::vector<FoundAnomaly>& items, std::vector<FoundAnomaly>& merged,
                      std::uint64_t base) {
  if (items.empty()) {
    watch.take(heads, base);
  } else if (heads.empty()) {
    watch.take(items, base);
  } else {
    merged.clear();
    std::merge(heads.begin(), heads.end(), items.begin(), items.end(), std::back_inserter(merged),
               [](const FoundAnomaly& a, const FoundAnomaly& b) { return a.at < b.at; });
    watch.take(merged, base);
  }
  heads.clear();
  items.clear();
}

// Marks that note the anomalies of items: an item that runs past its
// record's terminator, and, for those that do not, a decimal constant with
// a bad digit and, when watching everything, codes without a keyword,
// control bytes and integers (the lines they name).
template <Watching kWatching>
class ItemAnomalyMarks {
 public:
  explicit ItemAnomalyMarks(std::vector<FoundAnomaly>& found) : found_(found) {}

  // The run's bytes, where each record stands.
  void set_run(std::span<const unsigned char> bytes) { run_ = bytes.data(); }

  void begin_record(std::size_t at) { at_ = at; }

  void item(ItemKind kind, const char*, const char*, std::size_t first, std::size_t past) {
    if (kind == ItemKind::kDecimal) {
      // One that runs past the terminator is an overrun alone.
      using number_detail::has_digit_above_nine;
      using number_detail::packed_digits;
      if (past <= end() && has_digit_above_nine(packed_digits(record() + first + 2)))
        note(Found::kBadDigit, first);
      return;
    }
    if constexpr (kWatching == Watching::kAll) {
      if (kind != ItemKind::kUndefinedCode && kind != ItemKind::kControlByte &&
          kind != ItemKind::kInteger)
        return;
      if (past > end()) return;
      const unsigned char* const r = record();
      if (kind == ItemKind::kUndefinedCode) note(Found::kUndefinedCode, first, r[first + 1]);
      if (kind == ItemKind::kControlByte) note(Found::kControlByte, first, r[first]);
      if (kind == ItemKind::kInteger)
        note(Found::kReference, first, r[first + 1] * 256u + r[first + 2]);
    }
  }

  void overrun(std::size_t first) { note(Found::kOverrun, first); }
  void end_record(std::size_t, std::size_t, const char*, const char*) const {}

 private:
  const unsigned char* record() const { return run_ + at_; }
  std::size_t end() const { return terminator_position(record()[kBodyLength]); }
  void note(Found kind, std::size_t first, unsigned value = 0) {
    const unsigned char* const r = record();
    found_.push_back({static_cast<std::uint32_t>(at_ + first),
                      static_cast<std::uint16_t>(r[kLineHigh] * 256u + r[kLineLow]),
                      static_cast<std::uint16_t>(value), kind});
  }

  std::vector<FoundAnomaly>& found_;
  const unsigned char* run_ = nullptr;
  std::size_t at_ = 0;
};

// The single pass's marks: the items' anomalies as it renders, the heads'
// after each run, and the run's notes handed to the watch.
template <Watching kWatching>
class SinglePassAnomalyMarks {
 public:
  explicit SinglePassAnomalyMarks(AnomalyWatch& watch) : watch_(watch), items_(items_found_) {}

  void begin_run(std::span<const unsigned char> bytes, std::uint64_t image_offset, const char*,
                 std::uint64_t) {
    run_ = bytes;
    base_ = image_offset;
    items_.set_run(bytes);
  }
  void end_run(std::size_t taken) {
    scan_record_heads(run_.first(taken), previous_line_, heads_found_, watch_.defined_lines());
    hand_over(watch_, heads_found_, items_found_, merged_, base_);
  }
  void begin_record(std::size_t at) { items_.begin_record(at); }
  void item(ItemKind kind, const char* begin, const char* end, std::size_t first,
            std::size_t past) {
    items_.item(kind, begin, end, first, past);
  }
  void overrun(std::size_t first) { items_.overrun(first); }
  void end_record(std::size_t, std::size_t, const char*, const char*) const {}

 private:
  AnomalyWatch& watch_;
  std::vector<FoundAnomaly> heads_found_;
  std::vector<FoundAnomaly> items_found_;
  std::vector<FoundAnomaly> merged_;
  ItemAnomalyMarks<kWatching> items_;
  std::span<const unsigned char> run_;
  std::uint64_t base_ = 0;
  std::optional<unsigned> previous_line_;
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
  void end_run(std::size_t taken) {
    first.end_run(taken);
    second.end_run(taken);
  }
  void begin_record(std::size_t at) {
    first.begin_record(at);
    second.begin_record(at);
  }
  // Inlined, as the marks they join are: a call here for each item cost the
  // page's pass (in WebAssembly) a fifth of its time.
  [[gnu::always_inline]] void item(ItemKind kind, const char* begin, const char* end,
                                   std::size_t from, std::size_t past) {
    first.item(kind, begin, end, from, past);
    second.item(kind, begin, end, from, past);
  }
  void overrun(std::size_t at) {
    first.overrun(at);
    second.overrun(at);
  }
  [[gnu::always_inline]] void end_record(std::size_t at, std::size_t size, const char* line,
                                         const char* text_end) {
    first.end_record(at, size, line, text_end);
    second.end_record(at, size, line, text_end);
  }
};

}  // namespace pelmora
