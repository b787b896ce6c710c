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

AnomalyCollector::AnomalyCollector(Findings findings, ImageReport* report, ListObserver* observer,
                                   std::size_t max_anomalies)
    : findings_(findings),
      report_(report != nullptr ? report : &own_),
      observer_(observer),
      max_anomalies_(report != nullptr ? max_anomalies : 0) {
  if (findings_ != Findings::kNone) targets_ = std::make_unique<Targets>();
}

AnomalyCollector::~AnomalyCollector() = default;

void AnomalyCollector::emit(const Anomaly& anomaly) {
  ++report_->counts[static_cast<std::size_t>(anomaly.kind)];
  if (report_->anomalies.size() < max_anomalies_) report_->anomalies.push_back(anomaly);
  if (observer_ != nullptr) observer_->anomaly(anomaly);
}

void AnomalyCollector::take(std::span<const FoundAnomaly> found, std::uint64_t base,
                            std::uint64_t first_line) {
  static constexpr AnomalyKind kKindOf[] = {
      AnomalyKind::kNoTerminator, AnomalyKind::kLineOrder,     AnomalyKind::kOverrun,
      AnomalyKind::kBadDigit,     AnomalyKind::kUndefinedCode, AnomalyKind::kControlByte,
  };
  for (const FoundAnomaly& f : found) {
    const std::uint64_t offset = base + f.at;
    const std::uint64_t listed_line = first_line + f.record;
    switch (f.kind) {
      case Found::kReference:
        if (!targets_->named.test(f.value)) {
          targets_->named.set(f.value);
          targets_->first_uses.push_back(
              {AnomalyKind::kMissingTarget, offset, f.line, f.value, listed_line});
        }
        break;
      default: {
        const AnomalyKind kind = kKindOf[static_cast<std::size_t>(f.kind)];
        emit({kind, offset, f.line, has_value(kind) ? f.value : 0u, listed_line});
        break;
      }
    }
  }
}

DefinedLines* AnomalyCollector::defined_lines() { return targets_ ? &targets_->defined : nullptr; }

void AnomalyCollector::take_defined(const DefinedLines& defined) {
  if (targets_) targets_->defined |= defined;
}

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

void AnomalyCollector::skipped(std::uint64_t offset, std::uint64_t bytes, std::uint64_t lines,
                               std::optional<unsigned> last_line, bool goes_on) {
  std::optional<std::uint64_t> listed_line;
  if (lines > 0) listed_line = lines - 1;
  emit({AnomalyKind::kSkipped, offset, last_line, bytes, listed_line, !goes_on});
}

void AnomalyCollector::finish() {
  if (!targets_) return;
  if (findings_ == Findings::kDamage) {
    count(AnomalyKind::kMissingTarget, (targets_->named & ~targets_->defined).count());
    return;
  }
  for (const Anomaly& use : targets_->first_uses) {
    if (!targets_->defined.test(use.value)) emit(use);
  }
}

}  // namespace pelmora
