// The page's one way into the library, compiled to WebAssembly: runs the
// command's run for one image (command/image_run.h) on an image that the
// worker holds, reading it and writing its listing through the worker
// (page_library.js), and keeps for the page to copy out the console lines
// the command would print and where the renderer put each item. The run is
// the command's own, so the page prints what the command prints; memory
// that runs out is reported as the command reports it (the module catches
// exceptions).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "command/image_run.h"
#include "command/messages.h"
#include "page_abi.h"
#include "pelmora/pelmora.h"

// The worker's side (page_library.js): how many bytes of the image have
// been listed so far; the image's next bytes, up to size of them, into
// buffer, giving how many (0 at its end, -1 if reading failed); and the
// listing's next bytes, taken at once, giving 0 if memory ran out.
extern "C" {
void pelmora_page_progress(std::size_t image_bytes_taken);
int pelmora_page_read(unsigned char* buffer, std::size_t size);
int pelmora_page_write(const char* bytes, std::size_t size);
}

namespace {

using namespace pelmora::page;

// A growable array of a trivially copyable type on realloc, which can grow
// a large listing in place. Throws std::bad_alloc when it cannot grow.
template <typename T>
class Column {
 public:
  Column() = default;
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;
  ~Column() { std::free(data_); }

  void append(const T* values, std::size_t count) {
    if (capacity_ - size_ < count) grow_to(size_ + count, 2 * capacity_);
    std::memcpy(data_ + size_, values, count * sizeof(T));
    size_ += count;
  }
  void push(T value) { append(&value, 1); }
  // Room for count more at the end, written in place; commit() says how
  // many were.
  T* room(std::size_t count) {
    if (capacity_ - size_ < count) grow_to(size_ + count, 2 * capacity_);
    return data_ + size_;
  }
  // The same, for a column that fills as the image is listed, `taken` of
  // its `total` bytes so far: a full one grows at once to what the rest
  // of the image would bring at the same rate, and an eighth more. Grown
  // by halves, a large column would be copied again and again, each time
  // into fresh memory, which the browser clears first.
  T* room(std::size_t count, std::uint64_t taken, std::uint64_t total) {
    if (capacity_ - size_ < count) {
      constexpr std::uint64_t kLeastTaken = 64 * 1024;  // too little to tell a rate by
      const double seen = static_cast<double>(std::max(taken, kLeastTaken));
      const double rest = static_cast<double>(std::max(total, kLeastTaken)) / seen;
      const double projected = static_cast<double>(size_ + count) * rest * 1.125;
      const double most =
          static_cast<double>(std::numeric_limits<std::size_t>::max() / sizeof(T) / 2);
      grow_to(size_ + count, std::max(static_cast<std::size_t>(std::min(projected, most)),
                                      capacity_ + capacity_ / 2));
    }
    return data_ + size_;
  }
  void commit(std::size_t count) { size_ += count; }
  // Room for count in all, taken at once, where it is known in advance.
  void reserve(std::size_t count) {
    if (count > capacity_) grow_to(count, 0);
  }

  void clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  // Room for `needed` in all, and for `wanted` where that is more.
  void grow_to(std::size_t needed, std::size_t wanted) {
    const std::size_t capacity = std::max({needed, wanted, std::size_t{4096}});
    if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    T* const data = static_cast<T*>(std::realloc(data_, capacity * sizeof(T)));
    if (data == nullptr) throw std::bad_alloc();
    data_ = data;
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// What the page shows of one image.
struct PageListing {
  std::string console;       // the command's console lines, each ended by '\n'
  std::string listing_name;  // the name the command gives the listing
  std::uint64_t image_size = 0;
  Column<std::uint32_t> item_begin;
  Column<std::uint8_t> item_length;
  Column<std::uint8_t> item_kind;
  Column<std::uint32_t> line_start;
  Column<std::uint16_t> line_number;
  Column<std::uint8_t> line_damaged;
  Column<std::uint32_t> anomaly;  // kAnomalyWords each (page_abi.h)
  Column<std::uint32_t> skipped;  // per range salvage skipped, its anomaly
  // explain()'s sentence says the kind and the value alone: each one
  // made is kept once, and found again by its kind and value.
  std::string explanation;  // one after another
  Column<std::uint32_t> explanation_end;
  std::vector<std::uint32_t> explanation_of;  // kind * 65536 + value -> 1 + its index
  std::uint32_t damage = 0;
  std::uint32_t longest_line = 0;
  std::uint32_t widest_number = 0;
  // Per line reference (an integer that does not overrun its record), in
  // listing order: its item and its value, and once the listing is whole,
  // its row and the row a jump from it goes to (resolve_references).
  Column<std::uint32_t> reference_item;
  Column<std::uint16_t> reference_value;
  Column<std::uint32_t> reference_from;
  Column<std::uint32_t> reference_row;
  // Who jumps to each row that a reference goes to (page_abi.h).
  Column<std::uint32_t> incoming_row;
  Column<std::uint32_t> incoming_end;
  Column<std::uint32_t> incoming_from;
  bool finished = false;  // the listing is whole

  void clear_listing() {
    reference_item.clear();
    reference_value.clear();
    reference_from.clear();
    reference_row.clear();
    incoming_row.clear();
    incoming_end.clear();
    incoming_from.clear();
    widest_number = 0;
    item_begin.clear();
    item_length.clear();
    item_kind.clear();
    line_start.clear();
    line_number.clear();
    line_damaged.clear();
    longest_line = 0;
    finished = false;
  }
  void clear() {
    std::string().swap(console);
    std::string().swap(listing_name);
    image_size = 0;
    anomaly.clear();
    skipped.clear();
    std::string().swap(explanation);
    explanation_end.clear();
    std::vector<std::uint32_t>().swap(explanation_of);
    damage = 0;
    clear_listing();
  }
};

class PageConsole final : public pelmora::Console {
 public:
  explicit PageConsole(PageListing& page) : page_(page) {}
  void print(std::string_view line) override {
    page_.console.append(line);
    page_.console.push_back('\n');
  }
  void write(std::string_view piece) override { page_.console.append(piece); }
  // The command's warnings go to its standard error, which a terminal
  // shows among its lines: so does the page.
  void warn(std::string_view line) override { print(line); }

 private:
  PageListing& page_;
};

// Where each item and line lies, and what was found, in the columns the
// page reads. Every 64 KiB of image the page hears how far it got.
class PageIndex final : public pelmora::ListObserver {
 public:
  explicit PageIndex(PageListing& page) : page_(page) {}

  // What the index keeps: text stands for itself, drawn between the other
  // items, and a line's number is drawn from the line's start and number.
  static pelmora::ItemKinds items() {
    return pelmora::ItemKinds::all()
        .without(pelmora::ItemKind::kText)
        .without(pelmora::ItemKind::kLineNumber);
  }

  void listed(std::span<const pelmora::ListedItem> items,
              std::span<const pelmora::ListedLine> lines) override {
    const pelmora::ListedLine& last = lines.back();
    const std::uint64_t taken = last.image_offset + last.record_size;
    const std::uint64_t total = page_.image_size;
    std::uint32_t* const begin = page_.item_begin.room(items.size(), taken, total);
    std::uint8_t* const length = page_.item_length.room(items.size(), taken, total);
    std::uint8_t* const kind = page_.item_kind.room(items.size(), taken, total);
    const std::size_t first_item = page_.item_begin.size();
    std::uint32_t* const reference_item = page_.reference_item.room(items.size(), taken, total);
    std::uint16_t* const reference_value = page_.reference_value.room(items.size(), taken, total);
    std::size_t references = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const pelmora::ListedItem& item = items[i];
      begin[i] = static_cast<std::uint32_t>(item.listing_offset);
      length[i] = static_cast<std::uint8_t>(item.listing_size);
      kind[i] = static_cast<std::uint8_t>(item.kind);
      // An integer that overruns its record is no line reference.
      reference_item[references] = static_cast<std::uint32_t>(first_item + i);
      reference_value[references] = static_cast<std::uint16_t>(item.value);
      references += item.kind == pelmora::ItemKind::kInteger && !item.overrun;
    }
    page_.reference_item.commit(references);
    page_.reference_value.commit(references);
    page_.item_begin.commit(items.size());
    page_.item_length.commit(items.size());
    page_.item_kind.commit(items.size());
    std::uint32_t* const start = page_.line_start.room(lines.size(), taken, total);
    std::uint16_t* const number = page_.line_number.room(lines.size(), taken, total);
    std::uint32_t longest = page_.longest_line;
    std::uint32_t widest = page_.widest_number;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      start[i] = static_cast<std::uint32_t>(lines[i].listing_offset);
      number[i] = static_cast<std::uint16_t>(lines[i].number);
      longest = std::max(longest, lines[i].text_size);
      widest = std::max(widest, lines[i].number);
    }
    page_.longest_line = longest;
    page_.widest_number = widest;
    page_.line_start.commit(lines.size());
    page_.line_number.commit(lines.size());
    std::memset(page_.line_damaged.room(lines.size(), taken, total), 0, lines.size());
    page_.line_damaged.commit(lines.size());
    if (taken - reported_ >= 64 * 1024) {
      reported_ = taken;
      pelmora_page_progress(static_cast<std::size_t>(taken));
    }
  }
  // Kept even when the listing is abandoned: what was found before memory
  // ran out is still true of the image. A record cut short is dropped, and
  // a preamble that never ends has no records: neither has a row.
  void anomaly(const pelmora::Anomaly& anomaly) override {
    const std::uint32_t row =
        anomaly.listed_line ? static_cast<std::uint32_t>(*anomaly.listed_line) : kNoRow;
    std::uint32_t* const words =
        page_.anomaly.room(kAnomalyWords, anomaly.offset, page_.image_size);
    words[0] = static_cast<std::uint32_t>(anomaly.kind);
    words[1] = static_cast<std::uint32_t>(anomaly.offset);
    words[2] = anomaly.line ? *anomaly.line : kNoLine;
    words[3] = static_cast<std::uint32_t>(anomaly.value);
    words[4] = row;
    words[5] = explanation(anomaly);
    page_.anomaly.commit(kAnomalyWords);
    // Found here, where each anomaly passes by: the page would look
    // through all of them for the few it draws between rows.
    if (anomaly.kind == pelmora::AnomalyKind::kSkipped) {
      page_.skipped.push(static_cast<std::uint32_t>(page_.anomaly.size() / kAnomalyWords - 1));
    }
    if (pelmora::is_damage(anomaly.kind)) {
      ++page_.damage;
      // A skipped range's row is the whole record listed before it.
      if (row != kNoRow && anomaly.kind != pelmora::AnomalyKind::kSkipped) {
        page_.line_damaged.data()[row] = 1;
      }
    }
  }

 private:
  // The index of the anomaly's explanation, made if it is the first of its
  // kind and value: an image of a million anomalies has far fewer.
  std::uint32_t explanation(const pelmora::Anomaly& anomaly) {
    // A skipped range's words name its own bytes: made for each.
    if (pelmora::info(anomaly.kind).value == pelmora::AnomalyValue::kBytes) {
      pelmora::append_explanation(page_.explanation, anomaly);
      page_.explanation_end.push(static_cast<std::uint32_t>(page_.explanation.size()));
      return static_cast<std::uint32_t>(page_.explanation_end.size() - 1);
    }
    if (page_.explanation_of.empty()) page_.explanation_of.resize(pelmora::kAnomalyKinds << 16);
    std::uint32_t& known = page_.explanation_of[static_cast<std::size_t>(anomaly.kind) << 16 |
                                                (anomaly.value & 0xFFFF)];
    if (known == 0) {
      pelmora::append_explanation(page_.explanation, anomaly);
      page_.explanation_end.push(static_cast<std::uint32_t>(page_.explanation.size()));
      known = static_cast<std::uint32_t>(page_.explanation_end.size());
    }
    return known - 1;
  }

  PageListing& page_;
  std::uint64_t reported_ = 0;
};

// The listing goes to the worker, straight from the listing's blocks: a
// copy held here as well would cost a copy of the whole listing.
class PageTarget final : public pelmora::ListingTarget, pelmora::Sink {
 public:
  explicit PageTarget(PageListing& page) : page_(page), index_(page) {}

  Created create() override { return Created::kCreated; }
  pelmora::Sink& sink() override { return *this; }
  pelmora::ListObserver* observer() override { return &index_; }
  pelmora::ItemKinds observed_items() const override { return PageIndex::items(); }
  bool finish() override { return page_.finished = true; }
  void abandon() override { page_.clear_listing(); }

  bool write(std::span<const char> bytes) override {
    if (pelmora_page_write(bytes.data(), bytes.size()) == 0) throw std::bad_alloc();
    return true;
  }

 private:
  PageListing& page_;
  PageIndex index_;
};

// An image that the page could not read from its file.
class UnreadableSource final : public pelmora::Source {
 public:
  std::optional<std::size_t> read(std::span<unsigned char>) override { return std::nullopt; }
};

// The image the worker holds, read a window at a time: never a copy of all
// of it here.
class WorkerSource final : public pelmora::Source {
 public:
  std::optional<std::size_t> read(std::span<unsigned char> buffer) override {
    const int got = pelmora_page_read(buffer.data(), buffer.size());
    if (got < 0) return std::nullopt;
    return static_cast<std::size_t>(got);
  }
};

// The one file the page has: the image under its name, no other.
class PageFiles final : public pelmora::Files {
 public:
  // readable: whether the worker holds the image's bytes, size of them.
  PageFiles(PageListing& page, std::string_view name, bool readable, std::size_t size)
      : page_(page), name_(name), readable_(readable), size_(size) {}

  bool exists(const std::string& path) override { return path == name_; }
  bool is_regular_file(const std::string& path) override { return path == name_; }
  pelmora::OpenedImage open_image(const std::string& path) override {
    if (path != name_) return {};
    if (!readable_) return {std::make_unique<UnreadableSource>()};
    return {std::make_unique<WorkerSource>()};
  }
  std::unique_ptr<pelmora::ListingTarget> listing(const std::string& listing_path,
                                                  const std::string&) override {
    page_.listing_name = listing_path;
    page_.image_size = size_;
    // What a listing of plausible programs takes for each image byte, with
    // a margin: an item (besides text and line numbers) for every ten
    // bytes, a line for every thirty.
    page_.item_begin.reserve(size_ / 8);
    page_.item_length.reserve(size_ / 8);
    page_.item_kind.reserve(size_ / 8);
    page_.line_start.reserve(size_ / 24);
    page_.line_number.reserve(size_ / 24);
    page_.line_damaged.reserve(size_ / 24);
    return std::make_unique<PageTarget>(page_);
  }

 private:
  PageListing& page_;
  std::string name_;
  bool readable_;
  std::size_t size_;
};

// Where each line reference's jump goes, and who jumps to each row. Line
// numbers can repeat (several programs one after another): a jump goes to
// the row with its number in the referring row's own run of ascending
// numbers (between two line-order breaks), else to the nearest row with
// its number in file order (the earlier of two as near). A run holds a
// number once, so the row in the referring row's run, if there is one, is
// one of the two rows of that number nearest to it; the references come
// in listing order, so the runs are met in turn. Throws std::bad_alloc
// when memory runs out.
void resolve_references(PageListing& page) {
  const std::size_t lines = page.line_number.size();
  const std::uint16_t* const number = page.line_number.data();
  const std::size_t references = page.reference_item.size();
  const std::uint16_t* const value = page.reference_value.data();
  // The row of each reference: the last whose text starts at or before its item's.
  std::uint32_t* const from = page.reference_from.room(references);
  page.reference_from.commit(references);
  for (std::size_t j = 0, row = 0; j < references; ++j) {
    const std::uint32_t begin = page.item_begin.data()[page.reference_item.data()[j]];
    while (row + 1 < lines && page.line_start.data()[row + 1] <= begin) ++row;
    from[j] = static_cast<std::uint32_t>(row);
  }
  std::uint32_t* const goes = page.reference_row.room(references);
  page.reference_row.commit(references);
  // The rows of number n, ascending, from first[n].
  std::vector<std::uint32_t> first(65537, 0);
  for (std::size_t row = 0; row < lines; ++row) ++first[number[row] + 1u];
  for (std::size_t n = 1; n < first.size(); ++n) first[n] += first[n - 1];
  Column<std::uint32_t> sorted;
  std::uint32_t* const by_number = sorted.room(lines);
  {
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    for (std::size_t row = 0; row < lines; ++row) {
      by_number[next[number[row]]++] = static_cast<std::uint32_t>(row);
    }
  }
  std::size_t run_begin = 0;
  std::size_t run_end = 0;
  for (std::size_t j = 0; j < references; ++j) {
    const std::uint32_t at = from[j];
    while (at >= run_end) {
      run_begin = run_end;
      for (++run_end; run_end < lines && number[run_end] > number[run_end - 1];) ++run_end;
    }
    const std::uint32_t* const b = by_number + first[value[j]];
    const std::uint32_t* const e = by_number + first[value[j] + 1u];
    const std::uint32_t* const after = std::lower_bound(b, e, at);
    if (b == e) {
      goes[j] = kNoRow;
    } else if (after != b && after[-1] >= run_begin) {
      goes[j] = after[-1];
    } else if (after != e && *after < run_end) {
      goes[j] = *after;
    } else if (after == e || (after != b && at - after[-1] <= *after - at)) {
      goes[j] = after[-1];
    } else {
      goes[j] = *after;
    }
  }
  // Given back before the memory that follows is taken, which can then
  // be the same: fresh memory costs the browser a clearing of each page.
  sorted.clear();
  std::vector<std::uint32_t>().swap(first);
  page.reference_value.clear();
  // The referring rows of each row, in listing order, each once: counted,
  // then placed; count[row] ends as where the row's referrers end.
  Column<std::uint32_t> count;
  std::uint32_t* const ends = count.room(lines + 1);
  std::memset(ends, 0, (lines + 1) * sizeof(std::uint32_t));
  count.commit(lines + 1);
  for (std::size_t j = 0; j < references; ++j) {
    if (goes[j] != kNoRow) ++ends[goes[j] + 1u];
  }
  for (std::size_t row = 1; row <= lines; ++row) ends[row] += ends[row - 1];
  Column<std::uint32_t> placed;
  std::uint32_t* const referrers = placed.room(ends[lines]);
  for (std::size_t j = 0; j < references; ++j) {
    if (goes[j] != kNoRow) referrers[ends[goes[j]]++] = from[j];
  }
  std::size_t targets = 0;
  for (std::size_t row = 0; row < lines; ++row) {
    targets += ends[row] != (row == 0 ? 0 : ends[row - 1]);
  }
  std::uint32_t* const target_row = page.incoming_row.room(targets);
  std::uint32_t* const target_end = page.incoming_end.room(targets);
  std::uint32_t* const out = page.incoming_from.room(ends[lines]);
  std::size_t target = 0;
  std::uint32_t written = 0;
  for (std::size_t row = 0, begin = 0; row < lines; begin = ends[row], ++row) {
    if (begin == ends[row]) continue;
    for (std::size_t k = begin; k < ends[row]; ++k) {
      if (k == begin || referrers[k] != referrers[k - 1]) out[written++] = referrers[k];
    }
    target_row[target] = static_cast<std::uint32_t>(row);
    target_end[target++] = written;
  }
  page.incoming_row.commit(targets);
  page.incoming_end.commit(targets);
  page.incoming_from.commit(written);
  page.reference_from.clear();
}

// The command's run for one image, as `pelmora NAME` (with salvage,
// `pelmora --salvage NAME`) runs it: the banner first, as each image is a
// run of its own here.
PageStatus list_into(bool readable, std::size_t size, std::string_view name, bool salvage,
                     PageListing& page) {
  PageConsole console(page);
  try {
    console.print(pelmora::message::banner());
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  PageFiles files(page, name, readable, size);
  pelmora::ImageRequest request;
  request.image = name;
  request.salvage = salvage;
  const pelmora::ImageOutcome outcome = pelmora::run_image(request, files, console);
  if (outcome.status == pelmora::ListStatus::kOutOfMemory) return kOutOfMemory;
  if (!page.finished) return kNoListing;
  return outcome.status == pelmora::ListStatus::kEndedInPreamble ? kEndedInPreamble : kListed;
}

// The one listing the module holds, until the page releases it.
PageListing held;

std::uint32_t parts[2 * kParts];

template <typename T>
void describe(Part part, const T* data, std::size_t count) {
  parts[2 * part] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data));
  parts[2 * part + 1] = static_cast<std::uint32_t>(count);
}

}  // namespace

extern "C" {

// Frees the listing held.
void pelmora_page_release() { held.clear(); }

// Sorts out who jumps where in the listing held, once the page has its
// listing: the reference parts, empty until then. Returns 0 if memory ran
// out, and then they stay empty.
int pelmora_page_resolve() {
  try {
    resolve_references(held);
    return 1;
  } catch (const std::bad_alloc&) {
    held.reference_row.clear();
    held.incoming_row.clear();
    held.incoming_end.clear();
    held.incoming_from.clear();
    return 0;
  }
}

// Lists the image of size bytes that the worker holds, under the file name
// of name_size bytes at name, framing records past damaged ones if salvage
// is not 0; holds the result and returns a PageStatus.
int pelmora_page_list(std::size_t size, const char* name, std::size_t name_size, int salvage) {
  held.clear();
  return list_into(true, size, std::string_view(name, name_size), salvage != 0, held);
}

// The same for an image that the page could not read from its file: the
// command's lines for an image that cannot be read.
int pelmora_page_cannot_read(const char* name, std::size_t name_size) {
  held.clear();
  return list_into(false, 0, std::string_view(name, name_size), false, held);
}

// The parts of the listing held, as pelmora_page_list left them.
const std::uint32_t* pelmora_page_parts() {
  static_assert(sizeof(std::uintptr_t) == sizeof(std::uint32_t), "the page reads 32-bit addresses");
  describe(kConsole, held.console.data(), held.console.size());
  describe(kListingName, held.listing_name.data(), held.listing_name.size());
  describe(kItemBegin, held.item_begin.data(), held.item_begin.size());
  describe(kItemLength, held.item_length.data(), held.item_length.size());
  describe(kItemKind, held.item_kind.data(), held.item_kind.size());
  describe(kLineStart, held.line_start.data(), held.line_start.size());
  describe(kLineNumber, held.line_number.data(), held.line_number.size());
  describe(kAnomaly, held.anomaly.data(), held.anomaly.size());
  describe(kSkipped, held.skipped.data(), held.skipped.size());
  describe(kLineDamaged, held.line_damaged.data(), held.line_damaged.size());
  describe(kExplanation, held.explanation.data(), held.explanation.size());
  describe(kExplanationEnd, held.explanation_end.data(), held.explanation_end.size());
  describe(kDamage, &held.damage, 1);
  describe(kLongestLine, &held.longest_line, 1);
  describe(kWidestNumber, &held.widest_number, 1);
  describe(kReferenceItem, held.reference_item.data(), held.reference_item.size());
  describe(kReferenceRow, held.reference_row.data(), held.reference_row.size());
  describe(kIncomingRow, held.incoming_row.data(), held.incoming_row.size());
  describe(kIncomingEnd, held.incoming_end.data(), held.incoming_end.size());
  describe(kIncomingFrom, held.incoming_from.data(), held.incoming_from.size());
  return parts;
}

}  // extern "C"
