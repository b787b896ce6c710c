// The words and sentences of a report: one table, for every front end.
#include <array>
#include <cstdio>
#include <string>

#include "pelmora/pelmora.h"

namespace pelmora {
namespace {

struct KindText {
  AnomalyKind kind;
  std::string_view name;
  const char* explanation;  // %u: the value; %02X: it in hexadecimal
};

constexpr std::array<KindText, kAnomalyKinds> kKinds{{
    {AnomalyKind::kCutShort, "cut-short", "the image ends inside this record; it is dropped"},
    {AnomalyKind::kNoTerminator, "no-terminator",
     "no 0x0D where the record should end; listed as its line number alone"},
    {AnomalyKind::kLineOrder, "line-order", "line number not above the one before"},
    {AnomalyKind::kOverrun, "overrun", "this item runs past the end of its record"},
    {AnomalyKind::kBadDigit, "bad-digit", "a decimal constant with a digit above 9"},
    {AnomalyKind::kEndedInPreamble, "ended-in-preamble",
     "the image ends inside its preamble; nothing is listed"},
    {AnomalyKind::kUndefinedCode, "undefined-code", "keyword code %02X has no keyword"},
    {AnomalyKind::kControlByte, "control-byte", "control byte %02X"},
    {AnomalyKind::kMissingTarget, "missing-target", "no line %u in this image"},
}};

constexpr bool in_order() {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(in_order(), "one row per kind, in the order of AnomalyKind");

const KindText& text_of(AnomalyKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view to_string(AnomalyKind kind) { return text_of(kind).name; }

std::string explain(const Anomaly& anomaly) {
  char text[96];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, text_of(anomaly.kind).explanation, anomaly.value);
#pragma GCC diagnostic pop
  return text;
}

std::uint64_t ImageReport::damage() const {
  std::uint64_t total = 0;
  for (const KindText& k : kKinds) {
    if (is_damage(k.kind)) total += count(k.kind);
  }
  return total;
}

std::uint64_t ImageReport::others() const {
  std::uint64_t total = 0;
  for (const KindText& k : kKinds) {
    if (!is_damage(k.kind)) total += count(k.kind);
  }
  return total;
}

}  // namespace pelmora
