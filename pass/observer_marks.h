// Marks for the single pass that tell a caller's ListObserver of each item
// and line, at their offsets in the image and in the listing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/format.h"
#include "image/framing.h"
#include "pelmora/pelmora.h"

namespace pelmora {

class ObserverMarks {
 public:
  explicit ObserverMarks(ListObserver& observer) : observer_(observer) {}

  void begin_run(std::span<const unsigned char> bytes, std::uint64_t image_offset, const char* out,
                 std::uint64_t listing_offset) {
    run_ = bytes;
    run_image_offset_ = image_offset;
    run_out_ = out;
    run_listing_offset_ = listing_offset;
  }
  void begin_record(std::size_t at) {
    record_ = run_.data() + at;
    record_offset_ = run_image_offset_ + at;
    record_size_ = record_size(record_);
  }
  void item(ItemKind kind, const char* begin, const char* end, std::size_t first,
            std::size_t past) {
    // The image span ends with the record: operands taken past it are not
    // the image's bytes at those offsets.
    past = std::min(past, record_size_);
    observer_.item({kind, listing_offset(begin), static_cast<std::uint32_t>(end - begin),
                    record_offset_ + first, static_cast<std::uint32_t>(past - first)});
  }
  void overrun(std::size_t) const {}
  void end_run(std::size_t) const {}
  void end_record(std::size_t, std::size_t size, const char* line, const char* text_end) {
    observer_.line({record_[kLineHigh] * 256u + record_[kLineLow], record_offset_,
                    static_cast<std::uint32_t>(size), listing_offset(line),
                    static_cast<std::uint32_t>(text_end - line)});
  }

 private:
  std::uint64_t listing_offset(const char* at) const {
    return run_listing_offset_ + static_cast<std::uint64_t>(at - run_out_);
  }

  ListObserver& observer_;
  std::span<const unsigned char> run_;
  std::uint64_t run_image_offset_ = 0;
  const char* run_out_ = nullptr;
  std::uint64_t run_listing_offset_ = 0;
  const unsigned char* record_ = nullptr;
  std::uint64_t record_offset_ = 0;
  std::size_t record_size_ = 0;
};

}  // namespace pelmora
