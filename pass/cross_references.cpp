// The cross-reference of line references, built on the public observer as
// any caller could build it.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pass/listing_job.h"
#include "pelmora/pelmora.h"

namespace pelmora {
namespace {

constexpr unsigned kMostParts = 9;  // the caller and eight helpers, as a listing has

// Runs body(p) for each part p below `parts`, each on a thread of its own
// (part 0 on the caller's), or on the caller where no thread can be
// started. body must not throw.
template <typename Body>
void in_parts(unsigned parts, Body& body) {
  struct Part {
    Body* body;
    unsigned index;
    static void run(void* self) {
      const Part& part = *static_cast<const Part*>(self);
      (*part.body)(part.index);
    }
  };
  Part part[kMostParts];
  HelperThread threads[kMostParts];
  for (unsigned p = 0; p < parts; ++p) part[p] = {&body, p};
  for (unsigned p = 1; p < parts; ++p) {
    if (!threads[p].start(&Part::run, &part[p])) Part::run(&part[p]);
  }
  Part::run(&part[0]);
  for (unsigned p = 1; p < parts; ++p) threads[p].join();
}

// Keeps each reference as it is told, and the line numbers listed. A run of
// lines is digested on the thread that renders it: its references packed
// in order of offset, and its line numbers as bits. The listing's in-order
// stage only keeps each digest's references and adds its bits, so that it
// does not set the listing's pace. At the end the references are sorted
// out by target in parts, each part's digests on a thread of its own.
class ReferenceCollector final : public ListObserver {
 public:
  void digest(std::span<const ListedItem> items, std::span<const ListedLine> lines,
              std::string& out) const override {
    unsigned low = 65535, high = 0;
    for (const ListedLine& line : lines) {
      low = std::min(low, line.number);
      high = std::max(high, line.number);
    }
    Head head{lines.front().image_offset, 0, low / 64, high / 64 - low / 64 + 1};
    out.resize(sizeof head + items.size() * sizeof(Packed) + head.words * sizeof(std::uint64_t));
    char* at = out.data() + sizeof head;
    std::size_t item = 0;
    for (const ListedLine& line : lines) {
      // No text is written: a line's items are those within its record.
      const std::uint64_t record_end = line.image_offset + line.record_size;
      for (; item < items.size() && items[item].image_offset < record_end; ++item) {
        if (items[item].overrun) continue;
        // A run's records lie in one batch or stretch, within 2^30 image
        // bytes of its first, skipped ranges among them included: the
        // offset from its first record fits.
        const Packed packed{static_cast<std::uint16_t>(items[item].value),
                            static_cast<std::uint16_t>(line.number),
                            static_cast<std::uint32_t>(items[item].image_offset - head.base)};
        std::memcpy(at, &packed, sizeof packed);
        at += sizeof packed;
        ++head.references;
      }
    }
    std::uint64_t bits[kWords];
    std::fill_n(bits, head.words, 0);
    for (const ListedLine& line : lines)
      bits[line.number / 64 - head.first_word] |= std::uint64_t{1} << (line.number % 64);
    std::memcpy(at, bits, head.words * sizeof(std::uint64_t));
    at += head.words * sizeof(std::uint64_t);
    std::memcpy(out.data(), &head, sizeof head);
    out.resize(static_cast<std::size_t>(at - out.data()));
  }

  void digested(std::string& digest, std::uint64_t) override {
    const Head head = head_of(digest);
    const std::size_t kept = sizeof head + head.references * sizeof(Packed);
    for (std::size_t w = 0; w < head.words; ++w) {
      std::uint64_t bits;
      std::memcpy(&bits, digest.data() + kept + w * sizeof bits, sizeof bits);
      listed_[head.first_word + w] |= bits;
    }
    if (head.references == 0) return;
    // Kept without the bits, in no more memory than the references take.
    kept_.emplace_back(digest.data(), kept);
    references_ += head.references;
  }

  // The targets in order, each with its references in order of offset.
  std::vector<ReferenceTarget> targets(unsigned threads) {
    std::vector<ReferenceTarget> targets;
    if (references_ == 0) return targets;
    const unsigned parts = static_cast<unsigned>(std::clamp<std::uint64_t>(
        references_ / kReferencesAPart, 1, std::min(threads, kMostParts)));
    // Part p takes the digests from first[p] on, about as many references each.
    std::size_t first[kMostParts + 1];
    first[0] = 0;
    std::uint64_t seen = 0;
    unsigned p = 1;
    for (std::size_t d = 0; d < kept_.size(); ++d) {
      while (p < parts && seen >= references_ * p / parts) first[p++] = d;
      seen += head_of(kept_[d]).references;
    }
    while (p < parts) first[p++] = kept_.size();
    first[parts] = kept_.size();
    // Each part's count of references to each target, then where its
    // first goes.
    std::vector<std::uint64_t> count(std::size_t{parts} * 65536, 0);
    auto counting = [&](unsigned p) {
      std::uint64_t* const mine = count.data() + std::size_t{p} * 65536;
      for_each_packed(first[p], first[p + 1],
                      [&](std::uint64_t, const Packed& packed) { ++mine[packed.target]; });
    };
    in_parts(parts, counting);
    std::vector<std::uint64_t> size;
    for (unsigned target = 0; target < 65536; ++target) {
      std::uint64_t total = 0;
      for (unsigned p = 0; p < parts; ++p) {
        std::uint64_t& c = count[std::size_t{p} * 65536 + target];
        const std::uint64_t here = c;
        c = total;
        total += here;
      }
      if (total == 0) continue;
      targets.push_back({target, is_listed(target), {}});
      // Had here, on one thread, and touched in parts: the threads would
      // wait on one another to have memory from the system.
      targets.back().from.reserve(total);
      size.push_back(total);
    }
    // The targets' references, made in parts.
    std::atomic<bool> out_of_memory = false;
    auto making = [&](unsigned p) {
      try {
        for (std::size_t t = targets.size() * p / parts; t < targets.size() * (p + 1) / parts; ++t)
          targets[t].from.resize(size[t]);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;  // any part that fails says the same
      }
    };
    in_parts(parts, making);
    if (out_of_memory) throw std::bad_alloc();
    std::vector<Reference*> place(std::size_t{parts} * 65536, nullptr);
    for (ReferenceTarget& target : targets) {
      for (unsigned p = 0; p < parts; ++p) {
        const std::size_t at = std::size_t{p} * 65536 + target.target;
        place[at] = target.from.data() + count[at];
      }
    }
    auto sorting = [&](unsigned p) {
      Reference** const mine = place.data() + std::size_t{p} * 65536;
      for_each_packed(first[p], first[p + 1], [&](std::uint64_t base, const Packed& packed) {
        *mine[packed.target]++ = {packed.line, base + packed.offset};
      });
    };
    in_parts(parts, sorting);
    kept_.clear();
    kept_.shrink_to_fit();
    return targets;
  }

 private:
  struct Head {
    std::uint64_t base;        // the image offset of the run's first record
    std::uint32_t references;  // packed after the head
    std::uint32_t first_word;  // of the words of line bits after them
    std::uint32_t words;
  };
  struct Packed {
    std::uint16_t target;
    std::uint16_t line;
    std::uint32_t offset;  // from the run's base
  };
  static constexpr std::size_t kWords = 65536 / 64;
  // Fewer references than this a part do not pay for a thread.
  static constexpr std::uint64_t kReferencesAPart = 64 * 1024;

  static Head head_of(const std::string& digest) {
    Head head;
    std::memcpy(&head, digest.data(), sizeof head);
    return head;
  }
  // Calls f(base, packed) for each reference of the digests [from, to).
  template <typename F>
  void for_each_packed(std::size_t from, std::size_t to, F&& f) const {
    for (std::size_t d = from; d < to; ++d) {
      const Head head = head_of(kept_[d]);
      const char* at = kept_[d].data() + sizeof head;
      for (std::uint32_t r = 0; r < head.references; ++r, at += sizeof(Packed)) {
        Packed packed;
        std::memcpy(&packed, at, sizeof packed);
        f(head.base, packed);
      }
    }
  }
  bool is_listed(unsigned line) const { return (listed_[line / 64] >> (line % 64)) & 1; }

  std::vector<std::string> kept_;  // the digests with references, in order
  std::uint64_t references_ = 0;
  std::array<std::uint64_t, kWords> listed_{};
};

ListOptions collecting(ListOptions options, ReferenceCollector& collector) {
  options.observer = &collector;
  options.report = nullptr;
  options.observe_lines = true;
  options.observed_items = {ItemKind::kInteger};
  options.observe_anomalies = false;
  options.digest_lines = true;
  options.write_text = false;
  return options;
}

// The listing's status, and the references found before it ended.
template <typename List>
CrossReferences gathered(ReferenceCollector& collector, const ListOptions& options, List&& list) {
  CrossReferences out;
  out.status = list();
  try {
    out.targets = collector.targets(choose_pass(options).plan.helpers + 1);
  } catch (const std::bad_alloc&) {
    out.status = ListStatus::kOutOfMemory;
  }
  return out;
}

}  // namespace

CrossReferences cross_references(std::span<const unsigned char> image, ListOptions options) {
  ReferenceCollector collector;
  DiscardSink nothing;
  return gathered(collector, options,
                  [&] { return list_in_place(image, nothing, collecting(options, collector)); });
}

CrossReferences cross_references(std::span<const char> image, ListOptions options) {
  return cross_references(
      std::span(reinterpret_cast<const unsigned char*>(image.data()), image.size()), options);
}

CrossReferences cross_references(Source& image, ListOptions options) {
  ReferenceCollector collector;
  DiscardSink nothing;
  return gathered(collector, options,
                  [&] { return list_image(image, nothing, collecting(options, collector)); });
}

}  // namespace pelmora
