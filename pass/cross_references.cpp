// The cross-reference of line references, built on the public observer as
// any caller could build it.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <new>
#include <vector>

#include "pass/listing_job.h"
#include "pelmora/pelmora.h"

namespace pelmora {
namespace {

// Keeps each reference as it is told, and the line numbers listed.
class ReferenceCollector final : public ListObserver {
 public:
  void listed(std::span<const ListedItem> items, std::span<const ListedLine> lines) override {
    std::size_t item = 0;
    for (const ListedLine& line : lines) {
      listed_.set(line.number);
      const std::uint64_t text_end = line.listing_offset + line.text_size;
      for (; item < items.size() && items[item].listing_offset < text_end; ++item) {
        if (!items[item].overrun)
          found_.push_back({items[item].value, {line.number, items[item].image_offset}});
      }
    }
  }

  // The targets in order, each with its references in order of offset.
  std::vector<ReferenceTarget> targets() {
    // Told in order of offset: a stable sort by target keeps that order.
    std::stable_sort(found_.begin(), found_.end(),
                     [](const Found& a, const Found& b) { return a.target < b.target; });
    std::vector<ReferenceTarget> targets;
    for (const Found& found : found_) {
      if (targets.empty() || targets.back().target != found.target)
        targets.push_back({found.target, listed_.test(found.target), {}});
      targets.back().from.push_back(found.from);
    }
    return targets;
  }

 private:
  struct Found {
    unsigned target;
    Reference from;
  };
  std::vector<Found> found_;
  std::bitset<65536> listed_;
};

ListOptions collecting(ListOptions options, ReferenceCollector& collector) {
  options.observer = &collector;
  options.report = nullptr;
  options.observe_lines = true;
  options.observed_items = {ItemKind::kInteger};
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
