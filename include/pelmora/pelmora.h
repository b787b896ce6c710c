// pelmora: lists tokenized BASIC program images as text.
//
// An image is an 18-byte header, a preamble that ends at its first 0x0D, and
// one record per program line. The listing holds one text line per record,
// each ended by CR LF: the line number, a space, and the body with every
// keyword spelled out. The listing is the same, byte for byte, whichever call
// makes it and however many threads render it.
//
//   std::string listing;
//   if (pelmora::list_image(image_bytes, listing) == pelmora::ListStatus::kCompleted) ...
//
// Errors are returned, never thrown or printed. The library keeps no global
// state: any number of listings may run at once, on any threads.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmora {

// The one place the version lives; the build takes it from here.
inline constexpr std::string_view kVersion = "1.1";

// "1.1".
constexpr std::string_view version() { return kVersion; }

// What became of a listing.
enum class ListStatus {
  kCompleted,        // every whole record is listed and delivered to the sink
  kIllegalHeader,    // the header's marks are wrong; nothing was written
  kEndedInPreamble,  // the image ends inside its preamble; the listing is empty
  kReadFailed,       // reading failed; every whole record before the failure was delivered
  kWriteFailed,      // the sink failed; what it received is an incomplete listing
  kOutOfMemory,      // the lister's buffers could not be had; nothing more was written
};

// Where an image's bytes come from, front to back.
class Source {
 public:
  virtual ~Source() = default;

  // Reads at most buffer.size() bytes (never 0) into buffer and returns how
  // many it read: 0 once the image has ended, std::nullopt on a read error.
  // After either, the lister reads no more. Called from one thread at a
  // time, not always the caller's. An exception ends the listing (see
  // Lister::list).
  virtual std::optional<std::size_t> read(std::span<unsigned char> buffer) = 0;
};

// Where the listing goes.
class Sink {
 public:
  virtual ~Sink() = default;

  // Appends all of bytes to the listing and returns true, or returns false if
  // it cannot, after which the lister writes no more. Called from one thread
  // at a time, not always the caller's. An exception ends the listing (see
  // Lister::list).
  virtual bool write(std::span<const char> bytes) = 0;
};

// The bytes of an image in memory, which must outlive the source.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const unsigned char> image) : rest_(image) {}
  std::optional<std::size_t> read(std::span<unsigned char> buffer) override;

 private:
  std::span<const unsigned char> rest_;
};

// Appends the listing to a string, which must outlive the sink.
class StringSink final : public Sink {
 public:
  explicit StringSink(std::string& listing) : listing_(listing) {}
  bool write(std::span<const char> bytes) override;

 private:
  std::string& listing_;
};

// Reads through a function with the contract of Source::read.
class CallbackSource final : public Source {
 public:
  using Read = std::function<std::optional<std::size_t>(std::span<unsigned char>)>;
  explicit CallbackSource(Read read) : read_(std::move(read)) {}
  std::optional<std::size_t> read(std::span<unsigned char> buffer) override {
    return read_(buffer);
  }

 private:
  Read read_;
};

// Writes through a function with the contract of Sink::write.
class CallbackSink final : public Sink {
 public:
  using Write = std::function<bool(std::span<const char>)>;
  explicit CallbackSink(Write write) : write_(std::move(write)) {}
  bool write(std::span<const char> bytes) override { return write_(bytes); }

 private:
  Write write_;
};

// An image file, read in binary mode. Interrupted reads are retried.
class FileSource final : public Source {
 public:
  // Opens the named file; is_open() tells whether that worked.
  explicit FileSource(const std::string& path);
  // Reads a stream that is already open for binary reading, such as stdin;
  // closes it when the source goes only if owned.
  FileSource(std::FILE* stream, bool owned);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool is_open() const { return file_ != nullptr; }
  std::optional<std::size_t> read(std::span<unsigned char> buffer) override;
  // True once a read has failed (as opposed to the end of the file).
  bool failed() const { return failed_; }

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = true;
  bool failed_ = false;
};

// A listing file, created (or truncated) and written in binary mode.
// Interrupted and short writes are continued. Only close() says whether the
// listing reached the file whole: call it and check it.
class FileSink final : public Sink {
 public:
  // Creates or truncates the named file; is_open() tells whether that worked.
  explicit FileSink(const std::string& path);
  // Writes a stream that is already open for binary writing, such as
  // stdout; closes it in close() (or when the sink goes) only if owned.
  FileSink(std::FILE* stream, bool owned);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool is_open() const { return file_ != nullptr; }
  bool write(std::span<const char> bytes) override;
  // The errno of the first failed write, flush or close; 0 if none failed.
  int error() const { return error_; }
  // Flushes the stream, and closes it if owned. Returns true iff every write,
  // the flush and the close succeeded.
  bool close();

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = true;
  int error_ = 0;
  bool failed_ = false;
};

// How a listing may use the machine.
struct ListOptions {
  // Render threads besides the caller's: kAutoThreads takes one fewer than
  // the CPUs the process may run on (none on one CPU), eight at most; 0
  // renders on the calling thread alone; any number is held to eight. A
  // small image is listed before any thread starts.
  static constexpr unsigned kAutoThreads = ~0u;
  unsigned threads = kAutoThreads;
};

// Lists one image in two steps, for a caller that acts between them (the
// command creates its listing file only once the header has passed). Owns
// its buffers, a few MiB at most, from the first step to its destruction.
class Lister {
 public:
  explicit Lister(Source& image, ListOptions options = {}) noexcept;
  ~Lister();
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  // Reads the 18-byte header and checks its marks. Returns std::nullopt when
  // they pass; otherwise kIllegalHeader, kReadFailed (a read error anywhere
  // in the 18 bytes) or kOutOfMemory, and the image cannot be listed.
  std::optional<ListStatus> read_header();

  // Lists the rest of the image (preamble and records) into the sink and
  // says how it ended. Everything listed has been handed to the sink by the
  // time it returns. A std::bad_alloc, from the lister or thrown by the
  // source or the sink, gives kOutOfMemory; any other exception that the
  // source or the sink throws is passed on, once every thread has stopped.
  // REQUIRES: read_header() has passed, and list() has not been called yet.
  ListStatus list(Sink& listing);

 private:
  struct State;
  Source& image_;
  ListOptions options_;
  std::unique_ptr<State> state_;
  bool header_passed_ = false;
};

// Lists an image in one call: the header, then the rest into the sink.
ListStatus list_image(Source& image, Sink& listing, ListOptions options = {});

// Lists an image held in memory, appending its listing to `listing`.
ListStatus list_image(std::span<const unsigned char> image, std::string& listing,
                      ListOptions options = {});

}  // namespace pelmora
