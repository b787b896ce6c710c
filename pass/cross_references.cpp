// The cross-reference of line references, built on the public observer as
// any caller could build it.
#include <bitset>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "pass/listing_job.h"
#include "pelmora/pelmora.h"

namespace pelmora {
namespace {

// Keeps each reference as it is told, counted by target, and the line
// numbers listed. The references go, in the order told (of offset), into
// chunks of a fixed size, each large enough to be mapped for itself, so
// that memory is the same whichever thread is told; at the end they are
// sorted out by target in one pass over them, each chunk given back once
// it is read, so that memory stays at about one reference's size for each.
class ReferenceCollector final : public ListObserver {
 public:
  void listed(std::span<const ListedItem> items, std::span<const ListedLine> lines) override {
    std::size_t item = 0;
    for (const ListedLine& line : lines) {
      listed_.set(line.number);
      const std::uint64_t text_end = line.listing_offset + line.text_size;
      for (; item < items.size() && items[item].listing_offset < text_end; ++item) {
        if (!items[item].overrun) add({items[item].value, line.number, items[item].image_offset});
      }
    }
  }

  // The targets in order, each with its references in order of offset.
  std::vector<ReferenceTarget> targets() {
    std::vector<ReferenceTarget> targets;
    if (!count_) return targets;
    std::vector<std::uint32_t> index(65536, 0);
    for (unsigned target = 0; target < 65536; ++target) {
      if (count_[target] == 0) continue;
      index[target] = static_cast<std::uint32_t>(targets.size());
      targets.push_back({target, listed_.test(target), {}});
      targets.back().from.reserve(count_[target]);
    }
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
      for (std::size_t i = 0; i < used_in(c); ++i) {
        const Found& found = chunks_[c][i];
        targets[index[found.target]].from.push_back({found.line, found.offset});
      }
      chunks_[c].reset();
    }
    return targets;
  }

 private:
  struct Found {
    std::uint32_t target;
    std::uint32_t line;
    std::uint64_t offset;
  };
  static constexpr std::size_t kChunk = 64 * 1024;  // references: 1 MiB

  void add(const Found& found) {
    if (chunks_.empty() || used_ == kChunk) {
      if (!count_) count_.reset(new std::uint64_t[65536]());
      chunks_.push_back(std::unique_ptr<Found[]>(new Found[kChunk]));
      used_ = 0;
    }
    chunks_.back()[used_++] = found;
    ++count_[found.target];
  }
  std::size_t used_in(std::size_t chunk) const {
    return chunk + 1 == chunks_.size() ? used_ : kChunk;
  }

  std::vector<std::unique_ptr<Found[]>> chunks_;
  std::size_t used_ = 0;                    // in the last chunk
  std::unique_ptr<std::uint64_t[]> count_;  // references to each target, with the first chunk
  std::bitset<65536> listed_;
};

ListOptions collecting(ListOptions options, ReferenceCollector& collector) {
  options.observer = &collector;
  options.report = nullptr;
  options.observe_lines = true;
  options.observed_items = {ItemKind::kInteger};
  options.observe_anomalies = false;
  return options;
}

// The listing's status, and the references found before it ended.
template <typename List>
CrossReferences gathered(ReferenceCollector& collector, List&& list) {
  CrossReferences out;
  out.status = list();
  try {
    out.targets = collector.targets();
  } catch (const std::bad_alloc&) {
    out.status = ListStatus::kOutOfMemory;
  }
  return out;
}

}  // namespace

CrossReferences cross_references(std::span<const unsigned char> image, ListOptions options) {
  ReferenceCollector collector;
  DiscardSink nothing;
  return gathered(collector,
                  [&] { return list_in_place(image, nothing, collecting(options, collector)); });
}

CrossReferences cross_references(std::span<const char> image, ListOptions options) {
  return cross_references(
      std::span(reinterpret_cast<const unsigned char*>(image.data()), image.size()), options);
}

CrossReferences cross_references(Source& image, ListOptions options) {
  ReferenceCollector collector;
  DiscardSink nothing;
  return gathered(collector,
                  [&] { return list_image(image, nothing, collecting(options, collector)); });
}

}  // namespace pelmora
