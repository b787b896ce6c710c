// What a stretch of records holds besides its text, for both passes: the
// anomalies found inside its whole records and, for an observer of lines,
// its lines and their items, kept until the stretch is handed over in
// listing order. All come from marks (listing/render_line.h) that the
// renderer tells as it walks each record: those of a record's head (no
// terminator, line order) as it begins, then those of its items.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/format.h"
#include "image/framing.h"
#include "listing/number.h"
#include "pass/anomaly_collector.h"
#include "pelmora/pelmora.h"

namespace pelmora {

// What a listing looks for besides its text, and where it goes: the
// report (if any) and the observer (if any) that options name.
struct Looking {
  Findings findings = Findings::kNone;
  ImageReport* report = nullptr;
  ListObserver* observer = nullptr;
  std::size_t max_anomalies = kAllAnomalies;
  bool gather = false;          // the observer is told lines
  ItemKinds items;              // and their items of these kinds
  bool salvage = false;         // records are framed past damaged ones
  bool format = false;          // the observer writes anomalies as text (ListObserver::format)
  bool digest = false;          // the observer digests lines (ListObserver::digest)
  bool told_anomalies = false;  // the observer is told anomalies
  bool write_text = true;       // the listing's text is made (ListOptions::write_text)
};

// The most items of these kinds a stretch of `bytes` bytes can hold. Each
// starts at a byte of its own record, so no more than bytes. Integers and
// decimal constants take three bytes or more each, but a record's last,
// which may take only its first inside the record; a record's head holds
// none: so in a record of S bytes at most (S - 1) / 3 of them.
constexpr std::size_t items_within(std::size_t bytes, ItemKinds kinds) {
  const bool three_or_more = kinds.without(ItemKind::kInteger).without(ItemKind::kDecimal).empty();
  return three_or_more ? bytes / 3 : bytes;
}

// A stretch's notes and gathered lines, from its rendering to its
// hand-over. The single pass keeps one; each batch of the batched pass one
// of its own.
struct StretchFindings {
  std::vector<FoundAnomaly> notes;  // in order of offset, a record's head's first
  // The ranges salvage skipped among a batch's records, each with a note
  // in its place.
  std::vector<Anomaly> skipped;
  // Formatted before the hand-over: the anomalies made of the notes, their
  // text, and the notes of references, which only the collector can judge.
  std::vector<Anomaly> values;
  std::vector<FoundAnomaly> references;
  std::string text;
  bool formatted = false;
  // Where listed records' line numbers are noted, and, when the kinds that
  // are not damage are only counted, the lines integers name: the
  // collector's own sets in the single pass; a batch's own (added to the
  // collector's when it is handed over) in the batched pass.
  DefinedLines* defined = nullptr;
  DefinedLines* named = nullptr;
  std::unique_ptr<DefinedLines> own_defined;
  std::unique_ptr<DefinedLines> own_named;
  // Counted, when only counted.
  std::uint64_t undefined_codes = 0;
  std::uint64_t control_bytes = 0;
  // The line number of the whole record before the stretch, if any.
  std::optional<unsigned> previous_line;
  // Gathered for the observer, in arrays made once, as large as a stretch
  // can need: a vector's growth path, never taken, still costs at every
  // item.
  std::unique_ptr<ListedItem[]> gathered_items;
  std::unique_ptr<ListedLine[]> gathered_lines;
  std::size_t item_count = 0;
  std::size_t line_count = 0;
  // The observer's digest of them, made before the hand-over where it can be.
  std::string digest;
  bool digested = false;

  // Room for a stretch of at most `bytes` bytes and `records` records.
  // Line numbers go to the collector's sets where it is given, else into
  // sets of the stretch's own.
  void make_room(const Looking& looking, std::size_t bytes, std::size_t records,
                 AnomalyCollector* collector = nullptr) {
    if (looking.gather) {
      if (!looking.items.empty())
        gathered_items.reset(new ListedItem[items_within(bytes, looking.items)]);
      gathered_lines.reset(new ListedLine[records]);
    }
    if (looking.findings == Findings::kNone) return;
    notes.reserve(128);
    if (collector != nullptr) {
      defined = collector->defined_lines();
      named = collector->named_lines();
    } else {
      own_defined.reset(new DefinedLines);
      defined = own_defined.get();
      if (looking.findings == Findings::kDamage) {
        own_named.reset(new DefinedLines);
        named = own_named.get();
      }
    }
  }
};

// Marks for one stretch of records: they note the anomalies of items
// (an item that runs past its record's terminator, and, for those that do
// not, a decimal constant with a bad digit and, when looking for
// everything, codes without a keyword, control bytes and integers, the
// lines they name) and gather lines and items for an observer.
template <Findings kFindings, bool kGather>
class StretchMarks {
 public:
  StretchMarks(StretchFindings& findings, ItemKinds items)
      : findings_(findings), item_bits_(items.bits()) {}

  // Listing offsets count from listing_offset at out; a batch, whose place
  // in the listing is known only when it is drained, starts at 0.
  void begin_stretch(std::span<const unsigned char> bytes, std::uint64_t image_offset,
                     const char* out, std::uint64_t listing_offset) {
    bytes_ = bytes.data();
    image_offset_ = stretch_offset_ = image_offset;
    shift_ = 0;
    listing_base_ = listing_offset - reinterpret_cast<std::uintptr_t>(out);
    record_index_ = 0;
    if constexpr (kFindings == Findings::kDamage) named_ = findings_.named;
    if constexpr (kFindings != Findings::kNone) {
      // Below every line number where no record came before.
      previous_line_ = findings_.previous_line ? static_cast<int>(*findings_.previous_line) : -1;
      defined_ = findings_.defined;
    }
    if constexpr (kGather) {
      next_item_ = findings_.gathered_items.get();
      next_line_ = findings_.gathered_lines.get();
    }
  }
  // The stretch's next records are `bytes`, from image offset
  // image_offset on: past a range that salvage skipped among a batch's
  // records, which lie back to back. Notes keep their offset from the
  // stretch's first record in the image.
  void move_to(std::span<const unsigned char> bytes, std::uint64_t image_offset) {
    bytes_ = bytes.data();
    image_offset_ = image_offset;
    shift_ = static_cast<std::uint32_t>(image_offset - stretch_offset_);
  }
  void end_stretch(Framed) {
    if constexpr (kFindings == Findings::kDamage) {
      findings_.undefined_codes += undefined_codes_;
      findings_.control_bytes += control_bytes_;
      undefined_codes_ = control_bytes_ = 0;
    }
    if constexpr (kFindings != Findings::kNone) {
      if (previous_line_ >= 0) findings_.previous_line = static_cast<unsigned>(previous_line_);
    }
    if constexpr (kGather) {
      findings_.item_count = static_cast<std::size_t>(next_item_ - findings_.gathered_items.get());
      findings_.line_count = static_cast<std::size_t>(next_line_ - findings_.gathered_lines.get());
    }
  }

  // Notes what the record's head says: no terminator, a line number not
  // above the one before, and into `defined` its line number (a record is
  // listed, its number alone where it has no terminator, and a jump to it
  // goes somewhere).
  void begin_record(std::size_t at) {
    at_ = at;
    if constexpr (kGather) record_size_ = record_size(bytes_ + at);
    if constexpr (kFindings != Findings::kNone) {
      const unsigned char* const r = bytes_ + at;
      const auto line = static_cast<std::uint16_t>(r[kLineHigh] * 256u + r[kLineLow]);
      const bool terminated = r[record_size(r) - 1] == kLineTerminator;
      const bool out_of_order = line <= previous_line_;
      // One branch for the rare case, whose details follow.
      if (!terminated | out_of_order) {
        const auto offset = static_cast<std::uint32_t>(shift_ + at);
        if (!terminated)
          findings_.notes.push_back({offset, record_index_, line, 0, Found::kNoTerminator});
        if (out_of_order)
          findings_.notes.push_back({offset, record_index_, line, 0, Found::kLineOrder});
      }
      if (defined_ != nullptr) (*defined_)[line] = true;
      previous_line_ = line;
    }
  }
  void end_record(std::size_t, std::size_t size, const char* line, const char* text_end) {
    if constexpr (kGather) {
      const unsigned char* const r = bytes_ + at_;
      *next_line_++ = {r[kLineHigh] * 256u + r[kLineLow], image_offset_ + at_,
                       static_cast<std::uint32_t>(size), listing_offset(line),
                       static_cast<std::uint32_t>(text_end - line)};
    }
    if constexpr (kFindings != Findings::kNone) ++record_index_;
  }

  // Inlined into the renderer's loop, where a call for each item would
  // cost what the gathering saves. The kind is known where each item is
  // rendered: the tests below fold away.
  [[gnu::always_inline]] void item(ItemKind kind, const char* begin, const char* end,
                                   std::size_t first, std::size_t past, unsigned value) {
    if constexpr (kGather) {
      if ((item_bits_ >> static_cast<unsigned>(kind) & 1u) != 0) {
        // The image span ends with the record: operands taken past it are
        // not the image's bytes at those offsets.
        const std::size_t inside = std::min(past, record_size_);
        *next_item_++ = {kind,
                         false,
                         value,
                         listing_offset(begin),
                         image_offset_ + at_ + first,
                         static_cast<std::uint32_t>(end - begin),
                         static_cast<std::uint32_t>(inside - first)};
      }
    }
    if constexpr (kFindings != Findings::kNone) note_item(kind, first, past, value);
  }

  void overrun(std::size_t first) {
    if constexpr (kFindings != Findings::kNone) note(Found::kOverrun, first);
    if constexpr (kGather) {
      // The last item, if it was gathered (a dropped field is no item).
      if (next_item_ != findings_.gathered_items.get() &&
          next_item_[-1].image_offset == image_offset_ + at_ + first)
        next_item_[-1].overrun = true;
    }
  }

 private:
  std::uint64_t listing_offset(const char* at) const {
    return listing_base_ + reinterpret_cast<std::uintptr_t>(at);
  }
  const unsigned char* record() const { return bytes_ + at_; }
  std::size_t end() const { return terminator_position(record()[kBodyLength]); }

  void note_item(ItemKind kind, std::size_t first, std::size_t past, unsigned value) {
    if (kind == ItemKind::kDecimal) {
      // One that runs past the terminator is an overrun alone.
      using number_detail::has_digit_above_nine;
      using number_detail::packed_digits;
      if (past <= end() && has_digit_above_nine(packed_digits(record() + first + 2)))
        note(Found::kBadDigit, first);
      return;
    }
    if (kind != ItemKind::kUndefinedCode && kind != ItemKind::kControlByte &&
        kind != ItemKind::kInteger)
      return;
    if (past > end()) return;
    if constexpr (kFindings == Findings::kAll) {
      if (kind == ItemKind::kUndefinedCode) note(Found::kUndefinedCode, first, value);
      if (kind == ItemKind::kControlByte) note(Found::kControlByte, first, value);
      if (kind == ItemKind::kInteger) note(Found::kReference, first, value);
    } else {
      // Counted alone: the lines named, and the codes and bytes found.
      if (kind == ItemKind::kUndefinedCode) ++undefined_codes_;
      if (kind == ItemKind::kControlByte) ++control_bytes_;
      if (kind == ItemKind::kInteger) (*named_)[value] = true;
    }
  }
  void note(Found kind, std::size_t first, unsigned value = 0) {
    const unsigned char* const r = record();
    findings_.notes.push_back({static_cast<std::uint32_t>(shift_ + at_ + first), record_index_,
                               static_cast<std::uint16_t>(r[kLineHigh] * 256u + r[kLineLow]),
                               static_cast<std::uint16_t>(value), kind});
  }

  StretchFindings& findings_;
  const unsigned item_bits_;
  const unsigned char* bytes_ = nullptr;
  std::uint64_t image_offset_ = 0;    // of bytes_
  std::uint64_t stretch_offset_ = 0;  // of the stretch's first record
  std::uint32_t shift_ = 0;           // image_offset_ - stretch_offset_
  std::uint64_t listing_base_ = 0;    // modulo 2^64
  std::size_t at_ = 0;
  std::size_t record_size_ = 0;
  std::uint32_t record_index_ = 0;  // of the record in the stretch
  int previous_line_ = -1;          // the line number of the record before
  DefinedLines* defined_ = nullptr;
  // Counted, when the kinds that are not damage are only counted.
  DefinedLines* named_ = nullptr;
  std::uint64_t undefined_codes_ = 0;
  std::uint64_t control_bytes_ = 0;
  ListedItem* next_item_ = nullptr;
  ListedLine* next_line_ = nullptr;
};

// Makes the stretch's anomalies and has the observer write them as text,
// where it can be done before the hand-over (a batch's, on the thread that
// renders it); the references wait for the collector.
inline void format_notes(StretchFindings& findings, const Looking& looking, std::uint64_t base,
                         std::uint64_t first_line) {
  findings.values.clear();
  findings.references.clear();
  findings.text.clear();
  for (const FoundAnomaly& note : findings.notes) {
    if (note.kind == Found::kReference) {
      findings.references.push_back(note);
    } else if (note.kind == Found::kSkipped) {
      findings.values.push_back(findings.skipped[note.value]);
    } else {
      findings.values.push_back(anomaly_of(note, base, first_line));
    }
  }
  findings.notes.clear();
  if (!findings.values.empty()) looking.observer->format(findings.values, findings.text);
  findings.formatted = true;
}

// Has the observer digest the stretch's lines, where it can be done before
// the hand-over (a batch's, on the thread that renders it).
inline void digest_lines(StretchFindings& findings, const Looking& looking) {
  if (findings.line_count == 0) return;
  looking.observer->digest({findings.gathered_items.get(), findings.item_count},
                           {findings.gathered_lines.get(), findings.line_count}, findings.digest);
  findings.digested = true;
}

// Hands a stretch over in listing order: its lines to the observer (their
// listing offsets moved on by listing_shift), then its anomalies, in
// offset order, to the collector. The stretch starts at image offset base
// with the listing's line first_line.
inline void hand_over(StretchFindings& findings, AnomalyCollector& collector,
                      const Looking& looking, std::uint64_t base, std::uint64_t first_line,
                      std::uint64_t listing_shift) {
  if (looking.digest) {
    if (!findings.digested) digest_lines(findings, looking);
    if (findings.digested) looking.observer->digested(findings.digest, listing_shift);
    findings.digested = false;
  } else if (looking.gather && findings.line_count > 0) {
    ListedItem* const items = findings.gathered_items.get();
    ListedLine* const lines = findings.gathered_lines.get();
    if (listing_shift != 0) {
      for (std::size_t i = 0; i < findings.item_count; ++i)
        items[i].listing_offset += listing_shift;
      for (std::size_t i = 0; i < findings.line_count; ++i)
        lines[i].listing_offset += listing_shift;
    }
    looking.observer->listed({items, findings.item_count}, {lines, findings.line_count});
  }
  findings.item_count = findings.line_count = 0;
  if (looking.format && !findings.formatted) format_notes(findings, looking, base, first_line);
  if (findings.formatted) {
    collector.take_formatted(findings.values, findings.references, base, first_line, findings.text);
    findings.formatted = false;
  } else {
    collector.take(findings.notes, findings.skipped, base, first_line);
    findings.notes.clear();
  }
  findings.skipped.clear();
  if (findings.own_defined) {
    collector.take_defined(*findings.own_defined);
    findings.own_defined->reset();
  }
  if (findings.own_named) {
    collector.take_named(*findings.own_named);
    findings.own_named->reset();
  }
  collector.count(AnomalyKind::kUndefinedCode, findings.undefined_codes);
  collector.count(AnomalyKind::kControlByte, findings.control_bytes);
  findings.undefined_codes = findings.control_bytes = 0;
}

// Calls body.template operator()<kFindings, kGather>() with the marks'
// parameters that `looking` asks for: the one place both passes choose
// among them.
template <typename Body>
decltype(auto) with_stretch_marks(const Looking& looking, Body&& body) {
  switch (looking.findings) {
    case Findings::kNone:
      return looking.gather ? body.template operator()<Findings::kNone, true>()
                            : body.template operator()<Findings::kNone, false>();
    case Findings::kDamage:
      return looking.gather ? body.template operator()<Findings::kDamage, true>()
                            : body.template operator()<Findings::kDamage, false>();
    case Findings::kAll:
      break;
  }
  return looking.gather ? body.template operator()<Findings::kAll, true>()
                        : body.template operator()<Findings::kAll, false>();
}

}  // namespace pelmora
