// What a listing finds in an image besides its text: damaged records and
// oddities, taken from stretches of records in image order and put into a
// report (and told to an observer) in the report's order.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelmora/pelmora.h"

namespace pelmora {

// What the marks of a stretch of records note, by position in the stretch.
// Besides the anomalies found inside whole records, two notes feed the
// missing targets: a terminated record's line number, and an integer's
// value.
enum class Found : unsigned char {
  kNoTerminator,
  kLineOrder,
  kOverrun,
  kBadDigit,
  kUndefinedCode,
  kControlByte,
  kReference,  // value: an integer's value, a line that should be there
  // A range salvage skipped, in its place among a batch's records: value,
  // its index among the stretch's skipped anomalies (StretchFindings).
  kSkipped,
};

// A set of line numbers: those listed, or those an integer names.
using DefinedLines = std::bitset<65536>;

struct FoundAnomaly {
  std::uint32_t at;      // in the stretch's bytes
  std::uint32_t record;  // the index of its record in the stretch
  std::uint16_t line;
  std::uint16_t value;
  Found kind;
};

// How much a listing looks for: nothing; damage, with the other kinds
// counted but not told; everything.
enum class Findings { kNone, kDamage, kAll };

// The anomaly a note stands for (not a reference's), its stretch starting
// at image offset base with the listing's line first_line.
Anomaly anomaly_of(const FoundAnomaly& note, std::uint64_t base, std::uint64_t first_line);

class AnomalyCollector {
 public:
  // Fills report (if any) and tells observer (if any); keeps at most
  // max_anomalies in the report.
  // With format, the observer is given each anomaly's text (format() and
  // formatted()), not the anomaly.
  AnomalyCollector(Findings findings, ImageReport* report, ListObserver* observer,
                   std::size_t max_anomalies, bool format = false);
  ~AnomalyCollector();

  Findings findings() const { return findings_; }

  // What the marks of a stretch found: the stretch starts at image offset
  // base, and its first record is the listing's line first_line (0-based).
  // A kSkipped note stands for skipped[note.value].
  void take(std::span<const FoundAnomaly> found, std::span<const Anomaly> skipped,
            std::uint64_t base, std::uint64_t first_line);
  // The same, the anomalies made and written as text already (format_notes),
  // the references still to be judged.
  void take_formatted(std::span<const Anomaly> anomalies, std::span<const FoundAnomaly> references,
                      std::uint64_t base, std::uint64_t first_line, std::string_view text);
  // Where listed records' line numbers are noted, when looking for
  // anything (else null); a batch notes into its own, then adds it here.
  DefinedLines* defined_lines();
  void take_defined(const DefinedLines& defined);
  // Where the lines integers name are noted, when only counting the kinds
  // that are not damage (else null); likewise.
  DefinedLines* named_lines();
  void take_named(const DefinedLines& named);
  // Anomalies of a kind that is counted, not told.
  void count(AnomalyKind kind, std::uint64_t how_many);
  // The image ends inside a record that starts at offset with the given
  // bytes of it (at least one).
  void cut_short(std::uint64_t offset, std::span<const unsigned char> bytes);
  // The image ends inside its preamble, of size bytes.
  void ended_in_preamble(std::uint64_t size);
  // Salvage skipped `bytes` from offset on, after `lines` listed lines, the
  // last of them numbered last_line; goes_on: a record frames after them.
  void skipped(std::uint64_t offset, std::uint64_t bytes, std::uint64_t lines,
               std::optional<unsigned> last_line, bool goes_on);
  // The anomaly skipped() reports.
  static Anomaly skipped_anomaly(std::uint64_t offset, std::uint64_t bytes, std::uint64_t lines,
                                 std::optional<unsigned> last_line, bool goes_on);
  // The image has been read whole: the missing targets, in order of offset.
  void finish();

 private:
  void emit(const Anomaly& anomaly);
  // An integer's note: the first use of the line it names.
  void reference(const FoundAnomaly& note, std::uint64_t base, std::uint64_t first_line);

  Findings findings_;
  ImageReport* report_;
  ListObserver* observer_;
  std::size_t max_anomalies_;
  bool format_;
  std::string text_;  // for an anomaly formatted on its own
  ImageReport own_;   // counts, when the caller keeps no report
  // Per line number: whether a record is listed with it, and whether an
  // integer names it, and where first (looking for everything).
  struct Targets;
  std::unique_ptr<Targets> targets_;
};

}  // namespace pelmora
