/*
 * Turns the notes of each stretch into anomalies with image offsets and listing lines, and passes
 * them to the report and the observer as they come. Integers naming lines cannot be judged that
 * early, since the line may be listed later, so they collect in Targets until finish() compares
 * them with the listed numbers. First uses come out in offset order only if stretches are taken in
 * image order, and finish() must come last, once: a second call would count the missing targets
 * again.
 */
#include "pass/anomaly_collector.h"

namespace pelmora {

// Each line number named by an integer (at its first use, in image order,
// the order the stretches are taken in, when looking for everything), and
// the line numbers of the records listed.
struct AnomalyCollector::Targets {
  DefinedLines defined;
  std::bitset<65536> named;
  std::vector<Anomaly> first_uses;
};

// Without a caller's report, own_ takes the counts and the limit of 0 keeps its anomaly list
// empty, so emit() never has to test report_ for null.
AnomalyCollector::AnomalyCollector(Findings findings, ImageReport* report, ListObserver* observer,
                                   std::size_t max_anomalies, bool format)
    : findings_(findings),
      report_(report != nullptr ? report : &own_),
      observer_(observer),
      max_anomalies_(report != nullptr ? max_anomalies : 0),
      format_(format && observer != nullptr) {
  if (findings_ != Findings::kNone) targets_ = std::make_unique<Targets>();
}

// Defined here because the unique_ptr's deleter needs Targets complete, and the header only
// declares it.
AnomalyCollector::~AnomalyCollector() = default;

namespace {

// Indexed by Found, so the order must match its first six values. kReference and kSkipped have no
// entry; take() sorts them out before anomaly_of() is reached.
constexpr AnomalyKind kKindOf[] = {
    AnomalyKind::kNoTerminator, AnomalyKind::kLineOrder,     AnomalyKind::kOverrun,
    AnomalyKind::kBadDigit,     AnomalyKind::kUndefinedCode, AnomalyKind::kControlByte,
};

}  // namespace

Anomaly anomaly_of(const FoundAnomaly& note, std::uint64_t base, std::uint64_t first_line) {
  const AnomalyKind kind = kKindOf[static_cast<std::size_t>(note.kind)];
  return {kind, base + note.at, note.line, has_value(kind) ? note.value : 0u,
          first_line + note.record};
}

void AnomalyCollector::emit(const Anomaly& anomaly) {
  ++report_->counts[static_cast<std::size_t>(anomaly.kind)];
  // The limit bounds only the kept list: counts go on rising past it, and the observer is still
  // told.
  if (report_->anomalies.size() < max_anomalies_) report_->anomalies.push_back(anomaly);
  if (observer_ == nullptr) return;
  if (!format_) {
    observer_->anomaly(anomaly);
    return;
  }
  text_.clear();
  observer_->format({&anomaly, 1}, text_);
  observer_->formatted(text_);
}

void AnomalyCollector::take(std::span<const FoundAnomaly> found, std::span<const Anomaly> skipped,
                            std::uint64_t base, std::uint64_t first_line) {
  for (const FoundAnomaly& f : found) {
    if (f.kind == Found::kReference) {
      reference(f, base, first_line);
    } else if (f.kind == Found::kSkipped) {
      emit(skipped[f.value]);
    } else {
      emit(anomaly_of(f, base, first_line));
    }
  }
}

// Non-empty text requires an observer, as observer_ is used here without a test.
void AnomalyCollector::take_formatted(std::span<const Anomaly> anomalies,
                                      std::span<const FoundAnomaly> references, std::uint64_t base,
                                      std::uint64_t first_line, std::string_view text) {
  for (const Anomaly& anomaly : anomalies) {
    ++report_->counts[static_cast<std::size_t>(anomaly.kind)];
    if (report_->anomalies.size() < max_anomalies_) report_->anomalies.push_back(anomaly);
  }
  if (!text.empty()) observer_->formatted(text);
  for (const FoundAnomaly& f : references) reference(f, base, first_line);
}

void AnomalyCollector::reference(const FoundAnomaly& f, std::uint64_t base,
                                 std::uint64_t first_line) {
  // Later uses of the same line are dropped, so a missing line is told once, at its first use.
  // targets_ is not tested: references may come only when looking for something.
  if (targets_->named.test(f.value)) return;
  targets_->named.set(f.value);
  targets_->first_uses.push_back(
      {AnomalyKind::kMissingTarget, base + f.at, f.line, f.value, first_line + f.record});
}

DefinedLines* AnomalyCollector::defined_lines() { return targets_ ? &targets_->defined : nullptr; }

void AnomalyCollector::take_defined(const DefinedLines& defined) {
  if (targets_) targets_->defined |= defined;
}

// Null when looking for everything, because a bit set in named without its first_uses entry would
// make reference() drop that line's first use.
DefinedLines* AnomalyCollector::named_lines() {
  return findings_ == Findings::kDamage ? &targets_->named : nullptr;
}

void AnomalyCollector::take_named(const DefinedLines& named) {
  if (targets_) targets_->named |= named;
}

void AnomalyCollector::count(AnomalyKind kind, std::uint64_t how_many) {
  report_->counts[static_cast<std::size_t>(kind)] += how_many;
}

void AnomalyCollector::cut_short(std::uint64_t offset, std::span<const unsigned char> bytes) {
  std::optional<unsigned> line;
  if (bytes.size() >= 2) line = bytes[0] * 256u + bytes[1];
  emit({AnomalyKind::kCutShort, offset, line, 0, std::nullopt});
}

void AnomalyCollector::ended_in_preamble(std::uint64_t size) {
  emit({AnomalyKind::kEndedInPreamble, size, std::nullopt, 0, std::nullopt});
}

Anomaly AnomalyCollector::skipped_anomaly(std::uint64_t offset, std::uint64_t bytes,
                                          std::uint64_t lines, std::optional<unsigned> last_line,
                                          bool goes_on) {
  std::optional<std::uint64_t> listed_line;
  // From a count to a 0-based index: after 5 lines it is 4. With none it stays empty, as 0 - 1
  // would wrap.
  if (lines > 0) listed_line = lines - 1;
  return {AnomalyKind::kSkipped, offset, last_line, bytes, listed_line, !goes_on};
}

void AnomalyCollector::skipped(std::uint64_t offset, std::uint64_t bytes, std::uint64_t lines,
                               std::optional<unsigned> last_line, bool goes_on) {
  emit(skipped_anomaly(offset, bytes, lines, last_line, goes_on));
}

void AnomalyCollector::finish() {
  if (!targets_) return;
  if (findings_ == Findings::kDamage) {
    // Each line counts once however many integers name it: with 10 and 20 listed, and 20, 30 and
    // 30 named, the count is 1.
    count(AnomalyKind::kMissingTarget, (targets_->named & ~targets_->defined).count());
    return;
  }
  for (const Anomaly& use : targets_->first_uses) {
    if (!targets_->defined.test(use.value)) emit(use);
  }
}

}  // namespace pelmora
