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
// Errors are returned as values and never printed; the library throws
// nothing of its own (an exception from a caller's source, sink or
// observer is passed on, see Lister::list). It keeps no global state: any
// number of listings may run at once, on any threads.
#pragma once

// The build's standard is the caller's to choose (pkg-config gives none),
// from C++20 on.
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "<pelmora/pelmora.h> needs C++20 or later: compile with -std=c++20 or a later standard"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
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
inline constexpr std::string_view kVersion = "2.0";

// "2.0".
constexpr std::string_view version() { return kVersion; }

// What became of a listing.
enum class ListStatus {
  kCompleted,        // every whole record is listed and delivered to the sink
  kIllegalHeader,    // the header's marks are wrong; nothing was written
  kEndedInPreamble,  // the image ends inside its preamble; the listing is empty
  kReadFailed,       // reading failed; every whole record before the failure was delivered
  kWriteFailed,      // the sink failed; what it received is an incomplete listing
  kOutOfMemory,  // memory ran out (the lister's, a source's or a sink's); nothing more was written
  // A call out of order (see Lister): nothing was read or written by it. Or
  // a source's read that said it gave more bytes than the buffer holds:
  // none of that read is listed, and what was delivered before stays.
  kMisuse,
  kHeaderPassed,  // Lister::read_header(): the marks are in place; list() comes next
};

// "completed", "illegal-header", "ended-in-preamble", "read-failed",
// "write-failed", "out-of-memory", "misuse" or "header-passed": the words
// the command's structured output uses too.
std::string_view to_string(ListStatus status);

// The kinds of item a listing line is made of.
enum class ItemKind : unsigned char {
  kLineNumber,     // the line number, without the space after it
  kKeyword,        // a keyword's text and its space
  kUndefinedCode,  // "CMD(XX) " for a keyword code without a keyword
  kControlByte,    // "(XX)" for a control byte
  kInteger,        // an integer constant and its space
  kDecimal,        // a decimal constant
  kText,           // bytes that stand for themselves, a written ':' among them
};
inline constexpr std::size_t kItemKinds = 7;

// A set of item kinds: ItemKinds{ItemKind::kInteger}, ItemKinds::all().
class ItemKinds {
 public:
  constexpr ItemKinds() = default;  // none
  constexpr ItemKinds(std::initializer_list<ItemKind> kinds) {
    for (ItemKind kind : kinds) bits_ |= bit(kind);
  }
  static constexpr ItemKinds all() {
    ItemKinds every;
    every.bits_ = (1u << kItemKinds) - 1;
    return every;
  }
  constexpr bool contains(ItemKind kind) const { return (bits_ & bit(kind)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr ItemKinds with(ItemKind kind) const { return from_bits(bits_ | bit(kind)); }
  constexpr ItemKinds without(ItemKind kind) const { return from_bits(bits_ & ~bit(kind)); }
  // Bit k stands for the kind whose value is k.
  constexpr unsigned bits() const { return bits_; }
  friend constexpr bool operator==(ItemKinds, ItemKinds) = default;

 private:
  static constexpr unsigned bit(ItemKind kind) { return 1u << static_cast<unsigned>(kind); }
  static constexpr ItemKinds from_bits(unsigned bits) {
    ItemKinds kinds;
    kinds.bits_ = bits;
    return kinds;
  }
  unsigned bits_ = 0;
};

// One item of a listing line. The listing span is where its text lies in
// the listing; the image span is where the bytes it was made of lie in the
// image, as far as they lie inside its record (the operands of a damaged
// record's last item come partly from past its end, see image-format.md).
// Offsets count bytes from the start of the listing and of the image.
struct ListedItem {
  ItemKind kind;
  // True for a damaged record's last item that took operands from its
  // record's terminator on: an integer that does is no line reference.
  bool overrun;
  // What the item stands for: an integer's value, a line number, a keyword
  // code (kKeyword, kUndefinedCode) or a control byte, as the listing
  // shows it; 0 for decimal constants and text.
  unsigned value;
  std::uint64_t listing_offset;
  std::uint64_t image_offset;
  std::uint32_t listing_size;
  std::uint32_t image_size;
  friend bool operator==(const ListedItem&, const ListedItem&) = default;
};

// One listing line: its line number, its record in the image (head, body
// and terminator), and its text in the listing, without the line end.
struct ListedLine {
  unsigned number;  // 0 to 65535
  std::uint64_t image_offset;
  std::uint32_t record_size;
  std::uint64_t listing_offset;
  std::uint32_t text_size;
  friend bool operator==(const ListedLine&, const ListedLine&) = default;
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
  kSkipped,          // bytes that frame no record, skipped by ListOptions::salvage
};

// How an anomaly's value shows in its explanation.
enum class AnomalyValue : unsigned char {
  kNone,     // it has none: Anomaly::value is 0
  kDecimal,  // in decimal: a line number
  kHex,      // as 0x and two upper-case hexadecimal digits: a code or a byte
  kBytes,    // a count of bytes, as "N bytes frame" ("1 byte frames"), then
             // where the listing goes on (Anomaly::to_the_end)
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
    {AnomalyKind::kSkipped, "skipped", true, AnomalyValue::kBytes, "", " no record"},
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
  // The code, the byte, the line number missing, or the bytes skipped; else 0.
  std::uint64_t value;
  // The 0-based index, in the listing, of the line of its record; empty
  // where no line was listed (kEndedInPreamble, kCutShort). A kSkipped
  // range has no record: its line and listed line are those of the last
  // record listed before it, empty before the first.
  std::optional<std::uint64_t> listed_line;
  // kSkipped: no record frames after the range, which runs to the end of
  // the image; else the listing goes on at offset + value.
  bool to_the_end = false;
  friend bool operator==(const Anomaly&, const Anomaly&) = default;
};

// What the anomaly means, in one sentence: "keyword code A6 has no keyword".
std::string explain(const Anomaly& anomaly);
// The same, appended to out: for a front end that writes many, without a
// string of their own each.
void append_explanation(std::string& out, const Anomaly& anomaly);

// Told what a listing holds as it is made: runs of whole lines, each with
// its items, and each anomaly as it is found, in the order of
// ImageReport's anomalies. What it is told of is set by ListOptions
// (observe_lines, observed_items), not by the observer. Every call but
// format() and digest() comes from one thread at a time, in listing order,
// not always the caller's: a listing with helper threads calls it from its
// in-order stage, on a helper's stack (see ListOptions::threads). An
// exception ends the listing as a sink's does.
class ListObserver {
 public:
  virtual ~ListObserver() = default;
  // A run of whole lines, in listing order: every item of theirs of the
  // kinds asked for, in order, then the lines themselves. Each line's items
  // are those whose text lies within its own. Not every byte of a line is
  // an item: the space after the line number and the space written between
  // an upper-case letter and a keyword are not, and dropped fields write
  // nothing. The spans last only for the call.
  virtual void listed(std::span<const ListedItem> items, std::span<const ListedLine> lines) {
    (void)items;
    (void)lines;
  }
  // An anomaly, never before the run that holds its record.
  virtual void anomaly(const Anomaly& anomaly) { (void)anomaly; }

  // For an observer that writes anomalies as text, with
  // ListOptions::format_anomalies: appends the text of some anomalies, in
  // order, to `text`. It is called on any of the listing's threads while
  // others are formatted, so it must read and write nothing but its
  // arguments (and what no call changes). The text reaches formatted(), in
  // listing order from one thread at a time, in place of the anomaly()
  // calls for those anomalies.
  virtual void format(std::span<const Anomaly> anomalies, std::string& text) const {
    (void)anomalies;
    (void)text;
  }
  virtual void formatted(std::string_view text) { (void)text; }

  // For an observer of lines with ListOptions::digest_lines: reduces a run
  // of lines and their items, as listed() would be told them, to bytes of
  // its own making in `digest`, which holds what the last call left in it
  // or nothing. It is called on any of the listing's threads while others
  // run, so it must read and write nothing but its arguments (and what no
  // call changes); listing offsets there count from any origin. The digest
  // reaches digested(), in listing order from one thread at a time, in
  // place of the listed() call, with `listing_shift`: what to add to those
  // offsets to have their places in the listing. digested() may take the
  // bytes (by swapping the string) or leave them for the next digest().
  virtual void digest(std::span<const ListedItem> items, std::span<const ListedLine> lines,
                      std::string& digest) const {
    (void)items;
    (void)lines;
    (void)digest;
  }
  virtual void digested(std::string& digest, std::uint64_t listing_shift) {
    (void)digest;
    (void)listing_shift;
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
  friend bool operator==(const ImageReport&, const ImageReport&) = default;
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
  // After either, the lister reads no more. A count past buffer.size() is
  // the source's misuse: that read is not believed, and the listing ends
  // with kMisuse. Called from one thread at a time, not always the
  // caller's. An exception ends the listing (see Lister::list).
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

// Takes the listing and keeps none of it: for a walk that only observes,
// or checks.
class DiscardSink final : public Sink {
 public:
  bool write(std::span<const char>) override { return true; }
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
  // Told runs of lines and anomalies, if set (ListObserver); the listing
  // uses helper threads as `threads` says, with an observer too.
  ListObserver* observer = nullptr;
  // Whether the observer is told runs of lines, with their items of the
  // kinds in observed_items (none: the lines alone); false: anomalies only,
  // which costs least.
  bool observe_lines = true;
  ItemKinds observed_items = ItemKinds::all();
  // Whether the observer is told anomalies; false: lines alone, and the
  // listing looks for none unless a report is asked for.
  bool observe_anomalies = true;
  // The observer writes anomalies as text (ListObserver::format), which the
  // listing then does on its helper threads, each batch's at once, and
  // hands over in order: for a report whose text costs more than finding.
  bool format_anomalies = false;
  // The observer reduces each run of lines to a digest of its own
  // (ListObserver::digest), which the listing then does on its helper
  // threads, each batch's at once, and hands over in order (digested) in
  // place of listed(): for an observer whose work on lines costs more
  // than reading them.
  bool digest_lines = false;
  // Filled as the image is listed, if set: a listing and its check in one
  // pass. Its status is the call's.
  ImageReport* report = nullptr;
  // How many anomalies the report keeps; its counts hold every one.
  std::size_t max_anomalies = kAllAnomalies;
  // Tells and keeps only the kinds that are damage, which costs less; the
  // report's counts still count every kind.
  bool damage_only = false;
  // Frames the records past a damaged one: where a record is not whole and
  // terminated, finds where whole records start again and goes on listing
  // there; the bytes between are reported as kSkipped. A record without
  // its terminator is not listed. Undamaged images are listed as without.
  bool salvage = false;
  // Whether the listing's text is made: false walks the image the same way
  // and writes nothing, which costs less, for a caller that only checks
  // or observes it. The sink is then given nothing, and every listing
  // offset and size the observer is told is 0.
  bool write_text = true;
};

// Lists one image in two steps, for a caller that acts between them (the
// command creates its listing file only once the header has passed). Owns
// its buffers from the first step until list() returns: about 200 KiB on
// the calling thread alone; with helper threads, batches of about 450 KiB
// besides, 8 x (helpers + 1) + 2 of them (some 33 MiB with eight helpers),
// allocated as they are first used and touched only as far as they fill;
// more with an observer of lines (docs/library.md says how much).
class Lister {
 public:
  explicit Lister(Source& image, ListOptions options = {}) noexcept;
  ~Lister();
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  // Reads the 18-byte header and checks its marks. Returns kHeaderPassed
  // when they pass; otherwise kIllegalHeader, kReadFailed (a read error
  // anywhere in the 18 bytes) or kOutOfMemory, and the image cannot be
  // listed. A second call returns kMisuse.
  ListStatus read_header();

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

// Who jumps where: every line reference of an image. A line reference is an
// integer in a record that has its terminator, whose two bytes both come
// before the terminator (an integer that overruns its record is none); its
// target is the integer's value.
struct Reference {
  unsigned line;         // the number of the line that refers
  std::uint64_t offset;  // of its 0x1F byte in the image
  friend bool operator==(const Reference&, const Reference&) = default;
};
struct ReferenceTarget {
  unsigned target;              // the line number named
  bool exists;                  // a line is listed with that number
  std::vector<Reference> from;  // in order of offset, one for each reference
  friend bool operator==(const ReferenceTarget&, const ReferenceTarget&) = default;
};
struct CrossReferences {
  ListStatus status = ListStatus::kCompleted;  // as the listing would end
  std::vector<ReferenceTarget> targets;        // ascending; those named at least once
  friend bool operator==(const CrossReferences&, const CrossReferences&) = default;
};

// The cross-reference of an image, over the same walk as a listing, with
// nothing written. After a read that fails part-way, the references found
// before it, and the status kReadFailed; kOutOfMemory likewise. Memory
// grows with the number of references alone. options.observer and
// options.report are not used.
CrossReferences cross_references(std::span<const unsigned char> image, ListOptions options = {});
CrossReferences cross_references(std::span<const char> image, ListOptions options = {});
CrossReferences cross_references(Source& image, ListOptions options = {});

}  // namespace pelmora

// The rest of the library, which one include of this header gives too.
#include <pelmora/files.h>
#include <pelmora/thread.h>
