// The page's one way into the library, compiled to WebAssembly: lists an
// image that the page has put into this module's memory, through the same
// single pass the command runs, and keeps for the page to copy out the
// console lines the command would print, the listing's bytes and where the
// renderer put each item.
//
// The module is built without exception catching, so nothing here may rely
// on a throw: every large buffer is grown with realloc and a failure to grow
// is remembered and reported as the command reports running out of memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "driver/messages.h"
#include "driver/names.h"
#include "image/byte_source.h"
#include "image/reader.h"
#include "listing/listing_stream.h"
#include "pass/single_pass.h"
#include "pelmora/pelmora.h"

// Tells the page how many bytes of the image have been listed so far
// (page_library.js).
extern "C" void pelmora_page_progress(std::size_t image_bytes_taken);

namespace {

using pelmora::Item;

// A growable array of a trivially copyable type on malloc. Once it fails
// to grow it stays failed and takes nothing more.
template <typename T>
class Column {
 public:
  Column() = default;
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;
  ~Column() { std::free(data_); }

  bool append(const T* values, std::size_t count) {
    if (failed_) return false;
    if (capacity_ - size_ < count && !grow(count)) return false;
    std::memcpy(data_ + size_, values, count * sizeof(T));
    size_ += count;
    return true;
  }
  bool push(T value) { return append(&value, 1); }

  void clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    failed_ = false;
  }

  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool failed() const { return failed_; }

 private:
  bool grow(std::size_t count) {
    std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
    while (capacity - size_ < count) capacity *= 2;
    T* const data = static_cast<T*>(std::realloc(data_, capacity * sizeof(T)));
    if (data == nullptr) {
      failed_ = true;
      return false;
    }
    data_ = data;
    capacity_ = capacity;
    return true;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool failed_ = false;
};

// What the page shows of one image.
struct PageListing {
  std::string console;       // the command's console lines, each ended by '\n'
  std::string listing_name;  // the name the command gives the listing
  Column<char> listing;
  // One entry per item, in listing order: where its text starts, how long
  // it is and its kind. Every line starts with its line number item.
  Column<std::uint32_t> item_begin;
  Column<std::uint8_t> item_length;
  Column<std::uint8_t> item_kind;
  Column<std::uint32_t> line_first_item;  // per line, the index of its line number item

  void clear() {
    std::string().swap(console);
    std::string().swap(listing_name);
    listing.clear();
    item_begin.clear();
    item_length.clear();
    item_kind.clear();
    line_first_item.clear();
  }

  bool out_of_memory() const {
    return listing.failed() || item_begin.failed() || item_length.failed() || item_kind.failed() ||
           line_first_item.failed();
  }
};

// The listing's bytes go to a column; a column that has failed ends the
// pass, as a failed write ends the command's.
class PageSink final : public pelmora::Sink {
 public:
  explicit PageSink(PageListing& page) : page_(page) {}
  bool write(std::span<const char> bytes) override {
    return page_.listing.append(bytes.data(), bytes.size()) && !page_.out_of_memory();
  }

 private:
  PageListing& page_;
};

struct PageObserver {
  PageListing& page;
  std::size_t taken;

  void item(Item kind, std::size_t begin, std::size_t end) {
    if (kind == Item::kLineNumber) {
      page.line_first_item.push(static_cast<std::uint32_t>(page.item_begin.size()));
    }
    page.item_begin.push(static_cast<std::uint32_t>(begin));
    page.item_length.push(static_cast<std::uint8_t>(end - begin));
    page.item_kind.push(static_cast<std::uint8_t>(kind));
  }
  void progress(std::size_t bytes) {
    taken += bytes;
    pelmora_page_progress(taken);
  }
};

// The reader's and the listing's buffers, 64-128 KiB each: on the heap.
struct Workspace {
  pelmora::ByteSource in;
  pelmora::LineRecord record_buffer{};
  pelmora::ListingStream listing;
};

// How a listing ended, as the page needs to know it.
enum PageStatus : int {
  kListed = 0,           // the listing is complete
  kNoListing = 1,        // the header failed: no listing, as the command writes none
  kEndedInPreamble = 2,  // the listing is there and empty
  kOutOfMemory = 3,      // the listing was abandoned
};

void print(PageListing& page, std::string_view line) {
  page.console.append(line);
  page.console.push_back('\n');
}

// The command's run from the header on (driver/run.cpp), over the single
// pass with an observer.
PageStatus list_into(std::span<const unsigned char> image, std::string_view name,
                     PageListing& page) {
  namespace message = pelmora::message;
  print(page, message::banner());
  print(page, message::input_file(name));
  const std::unique_ptr<Workspace> work(new (std::nothrow) Workspace);
  if (!work) {
    print(page, message::kOutOfMemory);
    return kNoListing;
  }
  pelmora::ByteSource& in = work->in;
  // An image in memory cannot fail to read, so the command's read errors
  // have no counterpart here.
  pelmora::open_memory(in, image);
  if (!pelmora::check_header(in)) {
    print(page, message::kIllegalHeader);
    return kNoListing;
  }

  page.listing_name = pelmora::derive_names(name, pelmora::kPosixSeparators).output_path;
  print(page, message::output_file(page.listing_name));
  print(page, "");
  print(page, message::kNowWorking);
  PageSink sink(page);
  pelmora::open_output(work->listing, sink);
  const bool ended_in_preamble = pelmora::skip_preamble(in) < 0;
  if (!ended_in_preamble) {
    PageObserver observer{page, static_cast<std::size_t>(in.next - image.data())};
    pelmora::single_pass_observed(in, work->record_buffer, work->listing, observer);
  }
  if (!pelmora::flush_output(work->listing) || page.out_of_memory()) {
    print(page, message::kOutOfMemory);
    return kOutOfMemory;
  }
  if (ended_in_preamble) return kEndedInPreamble;
  print(page, message::kCompleted);
  return kListed;
}

// The one listing the module holds, until the page releases it.
PageListing held;

// What the page reads back: pairs of (address, count) as 32-bit words, in
// this order.
enum Part {
  kConsole,
  kListingName,
  kListing,
  kItemBegin,
  kItemLength,
  kItemKind,
  kLineFirstItem,
  kParts
};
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

// Lists the size bytes at image under the file name of name_size bytes at
// name, holds the result and returns a PageStatus. The image is not kept.
int pelmora_page_list(const unsigned char* image, std::size_t size, const char* name,
                      std::size_t name_size) {
  held.clear();
  return list_into(std::span(image, size), std::string_view(name, name_size), held);
}

// Holds what the command prints when the image cannot be read: the page
// could not read the file it was given.
void pelmora_page_cannot_read(const char* name, std::size_t name_size) {
  held.clear();
  const std::string_view file(name, name_size);
  print(held, pelmora::message::banner());
  print(held, pelmora::message::input_file(file));
  print(held, pelmora::message::cannot_read(file));
}

// The parts of the listing held, as pelmora_page_list left them.
const std::uint32_t* pelmora_page_parts() {
  static_assert(sizeof(std::uintptr_t) == sizeof(std::uint32_t), "the page reads 32-bit addresses");
  describe(kConsole, held.console.data(), held.console.size());
  describe(kListingName, held.listing_name.data(), held.listing_name.size());
  describe(kListing, held.listing.data(), held.listing.size());
  describe(kItemBegin, held.item_begin.data(), held.item_begin.size());
  describe(kItemLength, held.item_length.data(), held.item_length.size());
  describe(kItemKind, held.item_kind.data(), held.item_kind.size());
  describe(kLineFirstItem, held.line_first_item.data(), held.line_first_item.size());
  return parts;
}

}  // extern "C"
