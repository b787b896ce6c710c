// Marks for the single pass that tell a caller's ListObserver of each item
// and line, at their offsets in the image and in the listing: one call for
// each, or one for each run of records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "image/format.h"
#include "image/framing.h"
#include "pelmora/pelmora.h"

namespace pelmora {

// Where the renderer stands, in the image and in the listing, and the
// items and lines an observer is told of, made from what the marks hear.
class ObservedPlace {
 public:
  void begin_run(std::span<const unsigned char> bytes, std::uint64_t image_offset, const char* out,
                 std::uint64_t listing_offset) {
    run_ = bytes;
    run_image_offset_ = image_offset;
    // A listing offset is then one sum with the address of the text.
    listing_base_ = listing_offset - reinterpret_cast<std::uintptr_t>(out);
  }
  void begin_record(std::size_t at) {
    record_ = run_.data() + at;
    record_offset_ = run_image_offset_ + at;
    record_size_ = record_size(record_);
  }
  void overrun(std::size_t) const {}

 protected:
  ListedItem listed_item(ItemKind kind, const char* begin, const char* end, std::size_t first,
                         std::size_t past) const {
    // The image span ends with the record: operands taken past it are not
    // the image's bytes at those offsets.
    past = std::min(past, record_size_);
    return {kind, listing_offset(begin), static_cast<std::uint32_t>(end - begin),
            record_offset_ + first, static_cast<std::uint32_t>(past - first)};
  }
  ListedLine listed_line(std::size_t size, const char* line, const char* text_end) const {
    return {record_[kLineHigh] * 256u + record_[kLineLow], record_offset_,
            static_cast<std::uint32_t>(size), listing_offset(line),
            static_cast<std::uint32_t>(text_end - line)};
  }

 private:
  std::uint64_t listing_offset(const char* at) const {
    return listing_base_ + reinterpret_cast<std::uintptr_t>(at);
  }

  std::span<const unsigned char> run_;
  std::uint64_t run_image_offset_ = 0;
  std::uint64_t listing_base_ = 0;  // modulo 2^64
  const unsigned char* record_ = nullptr;
  std::uint64_t record_offset_ = 0;
  std::size_t record_size_ = 0;
};

// Tells the observer of each item and line as it is rendered.
class ObserverMarks : public ObservedPlace {
 public:
  explicit ObserverMarks(ListObserver& observer) : observer_(observer) {}

  void item(ItemKind kind, const char* begin, const char* end, std::size_t first,
            std::size_t past) {
    observer_.item(listed_item(kind, begin, end, first, past));
  }
  void end_record(std::size_t, std::size_t size, const char* line, const char* text_end) {
    observer_.line(listed_line(size, line, text_end));
  }
  void end_run(std::size_t) const {}

 private:
  ListObserver& observer_;
};

// The same, gathered for an observer that wants runs (ListObserver::run):
// the run's items and lines go into arrays made once, as large as a run can
// need, and are handed over when the run has been rendered. Plain arrays:
// a vector's growth path, never taken, still cost the page's pass (in
// WebAssembly) a quarter of its time at every item.
class RunObserverMarks : public ObservedPlace {
 public:
  // A run of run_bytes image bytes holds at most run_records records, and
  // as many items as bytes: each starts at a byte of its own record.
  RunObserverMarks(ListObserver& observer, std::size_t run_bytes, std::size_t run_records)
      : observer_(observer),
        text_items_(observer.wants_text_items()),
        items_(new ListedItem[run_bytes]),
        lines_(new ListedLine[run_records]) {}

  void begin_run(std::span<const unsigned char> bytes, std::uint64_t image_offset, const char* out,
                 std::uint64_t listing_offset) {
    ObservedPlace::begin_run(bytes, image_offset, out, listing_offset);
    next_item_ = items_.get();
    next_line_ = lines_.get();
  }
  // Inlined into the renderer's loop, where a call for each item would
  // cost what the gathering saves.
  [[gnu::always_inline]] void item(ItemKind kind, const char* begin, const char* end,
                                   std::size_t first, std::size_t past) {
    // The kind is known where each item is rendered: this is one test of a
    // flag held in a register, for text items alone.
    if (kind == ItemKind::kText && !text_items_) return;
    *next_item_++ = listed_item(kind, begin, end, first, past);
  }
  [[gnu::always_inline]] void end_record(std::size_t, std::size_t size, const char* line,
                                         const char* text_end) {
    *next_line_++ = listed_line(size, line, text_end);
  }
  void end_run(std::size_t) {
    if (next_line_ != lines_.get()) {
      observer_.run({items_.get(), next_item_}, {lines_.get(), next_line_});
    }
  }

 private:
  ListObserver& observer_;
  const bool text_items_;
  std::unique_ptr<ListedItem[]> items_;
  std::unique_ptr<ListedLine[]> lines_;
  ListedItem* next_item_ = nullptr;
  ListedLine* next_line_ = nullptr;
};

}  // namespace pelmora
