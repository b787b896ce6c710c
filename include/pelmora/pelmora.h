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

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  kOutOfMemory,  // memory ran out (the lister's, a source's or a sink's); nothing more was written
  kMisuse,       // a call out of order (see Lister); nothing was read or written by it
};

// "completed", "illegal-header", "ended-in-preamble", "read-failed",
// "write-failed", "out-of-memory" or "misuse": the words the command's
// structured output uses too.
std::string_view to_string(ListStatus status);

// What an observer is told of (ListObserver::item).
enum class ItemKind : unsigned char {
  kLineNumber,     // the line number, without the space after it
  kKeyword,        // a keyword's text and its space
  kUndefinedCode,  // "CMD(XX) " for a keyword code without a keyword
  kControlByte,    // "(XX)" for a control byte
  kInteger,        // an integer constant and its space
  kDecimal,        // a decimal constant
  kText,           // bytes that stand for themselves, a written ':' among them
};

// One item of a listing line. The listing span is where its text lies in
// the listing; the image span is where the bytes it was made of lie in the
// image, as far as they lie inside its record (the operands of a damaged
// record's last item come partly from past its end, see image-format.md).
// Offsets count bytes from the start of the listing and of the image.
struct ListedItem {
  ItemKind kind;
  std::uint64_t listing_offset;
  std::uint32_t listing_size;
  std::uint64_t image_offset;
  std::uint32_t image_size;
};

// One listing line: its line number, its record in the image (head, body
// and terminator), and its text in the listing, without the line end.
struct ListedLine {
  unsigned number;  // 0 to 65535
  std::uint64_t image_offset;
  std::uint32_t record_size;
  std::uint64_t listing_offset;
  std::uint32_t text_size;
};

// What the format's rules make visible in an image: damage, and oddities
// that are not damage. docs/image-format.md says what each means in the
// bytes. New kinds are appended; kAnomalyKindTable says what each is.
enum class AnomalyKind : unsigned char {
  kCutShort,         // the image ends inside a record; it is dropped
  kNoTerminator,     // no 0x0D where the record should end
  kLineOrder,        // a line number not above the one before
  kOverrun,          // an item runs past the end of its record
  kBadDigit,         // a decimal constant with a digit above 9
  kEndedInPreamble,  // the image ends inside its preamble
  kUndefinedCode,    // a keyword code without a keyword
  kControlByte,      // a control byte in a body
  kMissingTarget,    // an integer that is the number of no line in the image
};

// How an anomaly's value shows in its explanation.
enum class AnomalyValue : unsigned char {
  kNone,     // it has none: Anomaly::value is 0
  kDecimal,  // in decimal: a line number
  kHex,      // as two upper-case hexadecimal digits: a code or a byte
};

// What every front end says of one kind of anomaly.
struct AnomalyKindInfo {
  AnomalyKind kind;
  std::string_view name;  // to_string(kind), in reports and JSON
  bool damage;            // damage, or an oddity that is not
  AnomalyValue value;     // whether Anomaly::value means anything, and how it is written
  // The explanation: `before`, then the value where there is one, then `after`.
  std::string_view before;
  std::string_view after;
};

// One row per kind, in the order of AnomalyKind: the one place each of
// these facts lives (the browser page's copy is made from it too).
inline constexpr AnomalyKindInfo kAnomalyKindTable[] = {
    {AnomalyKind::kCutShort, "cut-short", true, AnomalyValue::kNone,
     "the image ends inside this record; it is dropped", ""},
    {AnomalyKind::kNoTerminator, "no-terminator", true, AnomalyValue::kNone,
     "no 0x0D where the record should end; listed as its line number alone", ""},
    {AnomalyKind::kLineOrder, "line-order", true, AnomalyValue::kNone,
     "line number not above the one before", ""},
    {AnomalyKind::kOverrun, "overrun", true, AnomalyValue::kNone,
     "this item runs past the end of its record", ""},
    {AnomalyKind::kBadDigit, "bad-digit", true, AnomalyValue::kNone,
     "a decimal constant with a digit above 9", ""},
    {AnomalyKind::kEndedInPreamble, "ended-in-preamble", true, AnomalyValue::kNone,
     "the image ends inside its preamble; nothing is listed", ""},
    {AnomalyKind::kUndefinedCode, "undefined-code", false, AnomalyValue::kHex, "keyword code ",
     " has no keyword"},
    {AnomalyKind::kControlByte, "control-byte", false, AnomalyValue::kHex, "control byte ", ""},
    {AnomalyKind::kMissingTarget, "missing-target", false, AnomalyValue::kDecimal, "no line ",
     " in this image"},
};
inline constexpr std::size_t kAnomalyKinds = std::size(kAnomalyKindTable);

// The row of kind in kAnomalyKindTable.
constexpr const AnomalyKindInfo& info(AnomalyKind kind) {
  return kAnomalyKindTable[static_cast<std::size_t>(kind)];
}

constexpr bool table_in_order() {
  for (std::size_t i = 0; i < kAnomalyKinds; ++i) {
    if (static_cast<std::size_t>(kAnomalyKindTable[i].kind) != i) return false;
  }
  return true;
}
static_assert(table_in_order(), "one row per kind, in the order of AnomalyKind");

// "cut-short", "no-terminator", ...: the kind's name.
std::string_view to_string(AnomalyKind kind);

// True for the kinds that are damage.
constexpr bool is_damage(AnomalyKind kind) { return info(kind).damage; }
// True for the kinds whose Anomaly::value means something.
constexpr bool has_value(AnomalyKind kind) { return info(kind).value != AnomalyValue::kNone; }

struct Anomaly {
  AnomalyKind kind;
  std::uint64_t offset;          // in the image, from its first byte
  std::optional<unsigned> line;  // the line number of its record, where there is one
  unsigned value;                // the code, the byte or the line number missing; else 0
};

// What the anomaly means, in one sentence: "keyword code A6 has no keyword".
std::string explain(const Anomaly& anomaly);
// The same, appended to out: for a front end that writes many, without a
// string of their own each.
void append_explanation(std::string& out, const Anomaly& anomaly);

// Told what a listing holds as it is made: each line's items in order, then
// the line; and each anomaly as it is found, in the order of ImageReport's
// anomalies. Not every byte of a line is an item: the space after the line
// number and the space written between an upper-case letter and a keyword
// are not, and dropped fields write nothing. The calls come from the
// thread that lists, in listing order; an exception ends the listing as a
// sink's does. An observer whose wants_items() is false is told anomalies
// only, and then from one thread at a time, not always the caller's: the
// listing may use helper threads.
//
// An observer of very many items may take them a run of records at a time
// instead, which costs less than a call for each: if wants_runs() is true
// as well as wants_items(), run() is told, in listing order, every item of
// a run of whole lines and then the lines themselves, in place of item()
// and line(); each line's items are those whose text lies within its own.
// The spans last only for the call. Anomalies are told as before, never
// before the run that holds their record. Such an observer whose
// wants_text_items() is false is not told of kText items, which cost as
// much as all the others together, where it draws text as the bytes
// between the other items.
class ListObserver {
 public:
  virtual ~ListObserver() = default;
  virtual void item(const ListedItem& item) { (void)item; }
  virtual void line(const ListedLine& line) { (void)line; }
  virtual void anomaly(const Anomaly& anomaly) { (void)anomaly; }
  virtual bool wants_items() const { return true; }
  virtual bool wants_runs() const { return false; }
  virtual bool wants_text_items() const { return true; }
  virtual void run(std::span<const ListedItem> items, std::span<const ListedLine> lines) {
    (void)items;
    (void)lines;
  }
};

inline constexpr std::size_t kAllAnomalies = std::numeric_limits<std::size_t>::max();

// What was found in an image. Anomalies are in order of offset (at one
// offset, in the order of AnomalyKind), except that every kMissingTarget
// follows all the others, in order of offset, as they are known only at
// the end. After a read error part-way, only what came before it is
// reported, with no kCutShort and no kMissingTarget.
struct ImageReport {
  ListStatus status = ListStatus::kCompleted;
  std::uint64_t records = 0;  // the whole records framed, one listing line each
  std::array<std::uint64_t, kAnomalyKinds> counts{};  // by kind, every one found
  std::vector<Anomaly> anomalies;                     // as many as the caller asked to keep

  std::uint64_t count(AnomalyKind kind) const { return counts[static_cast<std::size_t>(kind)]; }
  // The anomalies that are damage, and the others.
  std::uint64_t damage() const;
  std::uint64_t others() const;
  bool damaged() const { return damage() > 0; }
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

  // Why the source failed, once it has: the errno of its failed read (or
  // of its open, for one that opens a file); 0 while none has failed, or
  // when the cause is not known.
  virtual int error() const { return 0; }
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

// How a listing may use the machine.
struct ListOptions {
  // Render threads besides the caller's: kAutoThreads takes one fewer than
  // the CPUs the process may run on (none on one CPU), eight at most; 0
  // renders on the calling thread alone; any number is held to eight. A
  // small image (below half a MiB) is listed before any thread starts. A
  // program that lists several images at once on threads of its own should
  // pass 0, or the listings' helpers will outnumber the CPUs.
  static constexpr unsigned kAutoThreads = ~0u;
  unsigned threads = kAutoThreads;
  // Told each item, line and anomaly, if set; unless it wants anomalies
  // only, the listing is then made on the calling thread alone, whatever
  // `threads` says.
  ListObserver* observer = nullptr;
  // Filled as the image is listed, if set: a listing and its check in one
  // pass. Its status is the call's.
  ImageReport* report = nullptr;
  // How many anomalies the report keeps; its counts hold every one.
  std::size_t max_anomalies = kAllAnomalies;
  // Looks only for the kinds that are damage, which costs less.
  bool damage_only = false;
};

// Lists one image in two steps, for a caller that acts between them (the
// command creates its listing file only once the header has passed). Owns
// its buffers from the first step until list() returns: about 200 KiB on
// the calling thread alone; with helper threads, batches of about 450 KiB
// besides, 2 x (helpers + 2) of them (some 9 MiB with eight helpers),
// allocated as they are first used and touched only as far as they fill.
class Lister {
 public:
  explicit Lister(Source& image, ListOptions options = {}) noexcept;
  ~Lister();
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  // Reads the 18-byte header and checks its marks. Returns std::nullopt when
  // they pass; otherwise kIllegalHeader, kReadFailed (a read error anywhere
  // in the 18 bytes) or kOutOfMemory, and the image cannot be listed. A
  // second call returns kMisuse.
  std::optional<ListStatus> read_header();

  // Lists the rest of the image (preamble and records) into the sink and
  // says how it ended. Everything listed has been handed to the sink by the
  // time it returns. A std::bad_alloc, from the lister or thrown by the
  // source or the sink, gives kOutOfMemory; any other exception that the
  // source, the sink or the observer throws is passed on, once every
  // thread has stopped. Unless read_header() has passed and list() has not
  // been called yet, returns kMisuse and does nothing.
  ListStatus list(Sink& listing);

 private:
  struct State;
  enum class Step { kFresh, kHeaderPassed, kDone };
  Source& image_;
  ListOptions options_;
  std::unique_ptr<State> state_;
  Step step_ = Step::kFresh;
};

// Lists an image in one call: the header, then the rest into the sink.
ListStatus list_image(Source& image, Sink& listing, ListOptions options = {});

// Lists an image held in memory, appending its listing to `listing`. The
// image is read where it lies. The second form takes char bytes, as a
// std::string, std::string_view or std::vector<char> holds them.
ListStatus list_image(std::span<const unsigned char> image, std::string& listing,
                      ListOptions options = {});
ListStatus list_image(std::span<const char> image, std::string& listing, ListOptions options = {});

// Checks an image without listing it (the same walk as a listing, with
// nothing written): what ListOptions::report would hold. options.report is
// not used.
ImageReport check_image(std::span<const unsigned char> image, ListOptions options = {});
ImageReport check_image(std::span<const char> image, ListOptions options = {});
ImageReport check_image(Source& image, ListOptions options = {});

}  // namespace pelmora

// The rest of the library, which one include of this header gives too.
#include <pelmora/files.h>
#include <pelmora/thread.h>
