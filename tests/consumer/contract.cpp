// The library's contract, as a program built against the installed library
// sees it. Each check that fails says so on standard error; the exit status
// is the number of failures (0: the contract holds).
//
//   contract IMAGE     IMAGE: a valid image with a few records (the example)
#include <pelmora/pelmora.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

int failures = 0;

void expect(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "contract: %s\n", what.c_str());
  ++failures;
}

// ThreadSanitizer's runtime defines operator new itself; under it the
// allocations cannot be made to fail, and those checks are left out.
#if defined(__SANITIZE_THREAD__)
#define PELMORA_OWN_OPERATOR_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELMORA_OWN_OPERATOR_NEW 0
#endif
#endif
#ifndef PELMORA_OWN_OPERATOR_NEW
#define PELMORA_OWN_OPERATOR_NEW 1
#endif

// Allocations are counted, and the one numbered fail_at fails: every form of
// operator new below ends here, from this program and from the library.
std::atomic<long> allocations{0};
std::atomic<long> fail_at{-1};

void* allocate(std::size_t size, std::size_t alignment) {
  const long number = allocations.fetch_add(1);
  if (number == fail_at.load()) return nullptr;
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

}  // namespace

#if PELMORA_OWN_OPERATOR_NEW
void* operator new(std::size_t size) {
  if (void* p = allocate(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = allocate(size, static_cast<std::size_t>(alignment))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#endif

namespace {

using pelmora::ListStatus;
using Bytes = std::vector<unsigned char>;

std::string text_of(ListStatus status) { return std::string(pelmora::to_string(status)); }

// A copy of the image with its records repeated until it is at least size
// bytes long: long enough for helper threads to start.
Bytes repeated(const Bytes& image, std::size_t size) {
  const std::size_t records = 21;  // the example's header and preamble: 18 + 3 bytes
  Bytes out(image);
  while (out.size() < size) out.insert(out.end(), image.begin() + records, image.end());
  return out;
}

// Every allocation of a listing made to fail in turn, n = 0, 1, 2, ...: the
// call gives kOutOfMemory or the whole listing, never a crash or a throw.
template <typename List>
void each_allocation_failing(const char* what, const std::string& whole, List list) {
  for (long n = 0;; ++n) {
    std::string listing;
    allocations = 0;
    fail_at = n;
    ListStatus status;
    try {
      status = list(listing);
    } catch (const std::exception& e) {
      fail_at = -1;
      expect(false, std::string(what) + ": allocation " + std::to_string(n) + " threw " + e.what());
      return;
    }
    const long made = allocations.load();
    fail_at = -1;
    if (status == ListStatus::kCompleted) {
      expect(listing == whole, std::string(what) + ": allocation " + std::to_string(n) +
                                   " failed, and the listing came out different");
    } else {
      expect(
          status == ListStatus::kOutOfMemory,
          std::string(what) + ": allocation " + std::to_string(n) + " failed: " + text_of(status));
    }
    if (made <= n) return;  // every allocation has had its turn
  }
}

class ThrowingSource final : public pelmora::Source {
 public:
  std::optional<std::size_t> read(std::span<unsigned char>) override { throw std::bad_alloc(); }
};

class ThrowingSink final : public pelmora::Sink {
 public:
  bool write(std::span<const char>) override { throw std::bad_alloc(); }
};

class ThrowingObserver final : public pelmora::ListObserver {
 public:
  void listed(std::span<const pelmora::ListedItem>, std::span<const pelmora::ListedLine>) override {
    throw std::bad_alloc();
  }
};

// Keeps the text of each keyword item and every line's number.
class Collecting final : public pelmora::ListObserver {
 public:
  explicit Collecting(const std::string& listing) : listing_(listing) {}
  void listed(std::span<const pelmora::ListedItem> items,
              std::span<const pelmora::ListedLine> lines) override {
    for (const pelmora::ListedItem& item : items)
      keywords.push_back(listing_.substr(item.listing_offset, item.listing_size));
    for (const pelmora::ListedLine& line : lines) numbers.push_back(line.number);
  }
  std::vector<std::string> keywords;
  std::vector<unsigned> numbers;

 private:
  const std::string& listing_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream file(argv[1], std::ios::binary);
  const Bytes image(std::istreambuf_iterator<char>(file), {});
  std::string whole;
  expect(pelmora::list_image(image, whole) == ListStatus::kCompleted && !whole.empty(),
         "the example lists");

  // Existing enumerators keep their values; new ones come after them.
  static_assert(static_cast<int>(ListStatus::kCompleted) == 0);
  static_assert(static_cast<int>(ListStatus::kOutOfMemory) == 5);
  static_assert(static_cast<int>(ListStatus::kMisuse) == 6);
  const std::pair<ListStatus, std::string_view> words[] = {
      {ListStatus::kCompleted, "completed"},
      {ListStatus::kIllegalHeader, "illegal-header"},
      {ListStatus::kEndedInPreamble, "ended-in-preamble"},
      {ListStatus::kReadFailed, "read-failed"},
      {ListStatus::kWriteFailed, "write-failed"},
      {ListStatus::kOutOfMemory, "out-of-memory"},
      {ListStatus::kMisuse, "misuse"},
  };
  for (const auto& [status, word] : words)
    expect(pelmora::to_string(status) == word, "to_string gives " + std::string(word));

  // Images held as char bytes.
  const std::string as_string(image.begin(), image.end());
  const std::vector<char> as_chars(image.begin(), image.end());
  std::string from_string, from_view, from_chars;
  expect(
      pelmora::list_image(as_string, from_string) == ListStatus::kCompleted && from_string == whole,
      "a std::string image lists");
  expect(pelmora::list_image(std::string_view(as_string), from_view) == ListStatus::kCompleted &&
             from_view == whole,
         "a std::string_view image lists");
  expect(pelmora::list_image(as_chars, from_chars) == ListStatus::kCompleted && from_chars == whole,
         "a std::vector<char> image lists");

  // Calls out of order are the caller's mistake, not a bad image.
  {
    pelmora::MemorySource source(image);
    pelmora::Lister lister(source);
    std::string listing;
    pelmora::StringSink sink(listing);
    expect(lister.list(sink) == ListStatus::kMisuse, "list() before read_header() is misuse");
    expect(lister.read_header() == ListStatus::kHeaderPassed,
           "read_header() after that misuse still reads the header");
    expect(lister.read_header() == ListStatus::kMisuse, "a second read_header() is misuse");
    expect(lister.list(sink) == ListStatus::kCompleted && listing == whole, "list() then lists");
    expect(lister.list(sink) == ListStatus::kMisuse && listing == whole,
           "a second list() is misuse and writes nothing");
  }
  {
    const Bytes bad(image.begin(), image.begin() + 5);
    pelmora::MemorySource source(bad);
    pelmora::Lister lister(source);
    std::string listing;
    pelmora::StringSink sink(listing);
    expect(lister.read_header() == ListStatus::kIllegalHeader, "a cut header is illegal");
    expect(lister.list(sink) == ListStatus::kMisuse, "list() after a failed header is misuse");
  }

  // Every std::bad_alloc is kOutOfMemory, whoever throws it.
  {
    ThrowingSource source;
    std::string listing;
    pelmora::StringSink sink(listing);
    expect(pelmora::list_image(source, sink) == ListStatus::kOutOfMemory,
           "a source's bad_alloc in the header gives out-of-memory");
    pelmora::MemorySource image_source(image);
    ThrowingSink throwing_sink;
    expect(pelmora::list_image(image_source, throwing_sink) == ListStatus::kOutOfMemory,
           "a sink's bad_alloc gives out-of-memory");
    ThrowingObserver observer;
    pelmora::ListOptions options;
    options.observer = &observer;
    std::string observed;
    expect(pelmora::list_image(image, observed, options) == ListStatus::kOutOfMemory,
           "an observer's bad_alloc gives out-of-memory");
  }
  const Bytes large = repeated(image, 700 * 1024);
  std::string large_listing;
  expect(pelmora::list_image(large, large_listing) == ListStatus::kCompleted,
         "a large image lists");
  if (PELMORA_OWN_OPERATOR_NEW) {
    each_allocation_failing("list_image in memory", whole, [&](std::string& listing) {
      return pelmora::list_image(image, listing);
    });
    for (unsigned threads : {0u, 2u}) {
      each_allocation_failing(
          ("list_image from a source, threads " + std::to_string(threads)).c_str(), large_listing,
          [&](std::string& listing) {
            pelmora::MemorySource source(large);
            pelmora::StringSink sink(listing);
            return pelmora::list_image(source, sink, pelmora::ListOptions{threads, nullptr});
          });
    }
  }

  // A file source that never opened reads nothing: the listing fails to read.
  {
    pelmora::FileSource missing("/nonexistent/pelmora-contract.bas");
    expect(!missing.is_open(), "a missing file does not open");
    std::string listing;
    pelmora::StringSink sink(listing);
    expect(pelmora::list_image(missing, sink) == ListStatus::kReadFailed,
           "a file source that never opened gives read-failed");
    expect(missing.error() == ENOENT, "a file source that never opened says why");
    pelmora::MemorySource memory(image);
    expect(memory.error() == 0, "a source that has not failed has no error");
    pelmora::FileSink nowhere("/nonexistent/pelmora-contract.out");
    expect(!nowhere.is_open() && nowhere.error() == ENOENT,
           "a file sink that never opened says why");
    expect(!nowhere.write(std::string_view("10 END \r\n")) && !nowhere.close(),
           "a file sink that never opened takes nothing and does not close whole");
  }

  // Streams with their ownership named; the old bool form still compiles.
  {
    std::FILE* stream = std::fopen(argv[1], "rb");
    {
      pelmora::FileSource borrowed(stream, pelmora::Ownership::kBorrowed);
      std::string listing;
      pelmora::StringSink sink(listing);
      expect(pelmora::list_image(borrowed, sink) == ListStatus::kCompleted && listing == whole,
             "a borrowed stream lists");
    }
    expect(std::fseek(stream, 0, SEEK_SET) == 0, "a borrowed stream stays open");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    pelmora::FileSource owned(stream, true);
#pragma GCC diagnostic pop
  }

  // The command's naming rule.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"prog", "prog.out"},
      {"prog.bas", "prog.out"},
      {"a.b.c", "a.out"},
      {"prog.", "prog.out"},
      {"dir.d/prog.bas", "dir.d/prog.out"},
      {"GAME.BAS", "GAME.out"},
      // Leading dots stay; a name of dots, or of dots and .bas, gives none.
      {".dot.bas", ".dot.out"},
      {"dir.d/.game", "dir.d/.game.out"},
      {"..bas", ""},
      {"sub/.BAS", ""},
      {"...", ""},
  };
  for (const auto& [image_name, listing_name] : names)
    expect(pelmora::listing_name_for(image_name) == listing_name,
           "listing_name_for(" + std::string(image_name) + ")");
  expect(pelmora::listing_name_for("C:\\dir.x\\prog", pelmora::PathStyle::kWindows) ==
                 "C:\\dir.x\\prog.out" &&
             pelmora::listing_name_for("dir\\a.b", pelmora::PathStyle::kPosix) == "dir\\a.out",
         "listing_name_for splits paths as the style says");

  // Threads: the CPUs to size them by, and the library's helper thread.
  {
    expect(pelmora::usable_cpus() >= 1, "at least one CPU");
    std::atomic<int> runs{0};
    pelmora::HelperThread thread;
    expect(thread.start([](void* count) { ++*static_cast<std::atomic<int>*>(count); }, &runs),
           "a helper thread starts");
    expect(!thread.start([](void*) {}, nullptr), "a helper thread starts once");
    thread.join();
    expect(runs == 1, "a helper thread runs its body once");
  }

  // The command's safe replacement: in place only on commit.
  {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("pelmora-contract-" + std::to_string(std::random_device()()));
    fs::create_directories(dir);
    const std::string target = (dir / "prog.out").string();
    std::ofstream(target) << "earlier";
    auto read = [](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::vector<std::string> told;
    for (bool commit : {false, true}) {
      pelmora::ReplacingFileSink::Options options;
      options.temporary = pelmora::ReplacingFileSink::Temporary::kNamed;
      options.fsync = commit;  // flushed to the disk on its way into place
      options.on_temporary = [&](const std::string& path) {
        // Before it is made, then the same path once it is, then empty.
        const bool made = !told.empty() && !told.back().empty() && told.back() == path;
        told.push_back(path);
        if (!path.empty())
          expect(fs::exists(path) == made,
                 "told of a temporary before it is created, and again once it is");
      };
      pelmora::ReplacingFileSink sink(target, options);
      expect(sink.open_for_image() == pelmora::ReplacingFileSink::Opened::kOpened,
             "the listing opens");
      pelmora::MemorySource source(image);
      expect(pelmora::list_image(source, sink) == ListStatus::kCompleted, "lists into the file");
      expect(read(target) == "earlier", "the earlier file stays while the listing is written");
      if (commit) expect(sink.commit(), "commit puts it in place");
    }
    expect(read(target) == whole, "committed, the file holds the listing; discarded, it did not");
    expect(told.size() == 6 && told[0] == told[1] && told[2].empty() && told[3] == told[4] &&
               told[5].empty(),
           "told of each named temporary, and of each gone");
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) entries += entry.exists();
    expect(entries == 1, "no temporary is left");
    const std::string image_path = (dir / "prog.bas").string();
    std::ofstream(image_path) << "image";
    pelmora::ReplacingFileSink over_image(image_path);
    expect(over_image.open_for_image(image_path) == pelmora::ReplacingFileSink::Opened::kIsInput,
           "a listing that is the image is refused");
    // The old name still compiles, and does the same.
    pelmora::ReplacingFileSink by_old_name(image_path);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    expect(by_old_name.open(image_path) == pelmora::ReplacingFileSink::Opened::kIsInput,
           "open(), deprecated, is open_for_image()");
#pragma GCC diagnostic pop
    expect(pelmora::file_identity(image_path) ==
                   pelmora::file_identity((dir / "." / "prog.bas").string()) &&
               pelmora::file_identity(image_path) != pelmora::file_identity(target),
           "file_identity tells one file from another, however it is spelt");
    fs::remove_all(dir);
  }

  // An observer is told each line, and the items of the kinds it asks for.
  {
    Collecting collected(whole);
    pelmora::ListOptions options;
    options.observer = &collected;
    options.observed_items = {pelmora::ItemKind::kKeyword};
    std::string listing;
    expect(
        pelmora::list_image(image, listing, options) == ListStatus::kCompleted && listing == whole,
        "an observed listing is the same");
    expect(!collected.numbers.empty() && collected.numbers.front() == 10,
           "the first line is line 10");
    expect(!collected.keywords.empty() && collected.keywords.front() == "REM ",
           "the first keyword item is REM and its space");
  }

  if (failures == 0) std::puts("contract: every check held");
  return failures;
}
