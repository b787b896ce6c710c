// The words and sentences of a report: one table, for every front end.
#include <array>
#include <charconv>
#include <string>

#include "pelmora/pelmora.h"

namespace pelmora {
namespace {

// The explanation is `before`, then the value (where it has one) in
// decimal or as two upper-case hexadecimal digits, then `after`.
enum class Value { kNone, kDecimal, kHex };

struct KindText {
  AnomalyKind kind;
  std::string_view name;
  std::string_view before;
  Value value;
  std::string_view after;
};

constexpr std::array<KindText, kAnomalyKinds> kKinds{{
    {AnomalyKind::kCutShort, "cut-short", "the image ends inside this record; it is dropped",
     Value::kNone, ""},
    {AnomalyKind::kNoTerminator, "no-terminator",
     "no 0x0D where the record should end; listed as its line number alone", Value::kNone, ""},
    {AnomalyKind::kLineOrder, "line-order", "line number not above the one before", Value::kNone,
     ""},
    {AnomalyKind::kOverrun, "overrun", "this item runs past the end of its record", Value::kNone,
     ""},
    {AnomalyKind::kBadDigit, "bad-digit", "a decimal constant with a digit above 9", Value::kNone,
     ""},
    {AnomalyKind::kEndedInPreamble, "ended-in-preamble",
     "the image ends inside its preamble; nothing is listed", Value::kNone, ""},
    {AnomalyKind::kUndefinedCode, "undefined-code", "keyword code ", Value::kHex,
     " has no keyword"},
    {AnomalyKind::kControlByte, "control-byte", "control byte ", Value::kHex, ""},
    {AnomalyKind::kMissingTarget, "missing-target", "no line ", Value::kDecimal, " in this image"},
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

void append_explanation(std::string& out, const Anomaly& anomaly) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const KindText& text = text_of(anomaly.kind);
  out.append(text.before);
  if (text.value == Value::kHex) {
    out += kHex[anomaly.value >> 4 & 15];
    out += kHex[anomaly.value & 15];
  } else if (text.value == Value::kDecimal) {
    char digits[16];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, anomaly.value);
    out.append(digits, end.ptr);
  }
  out.append(text.after);
}

std::string explain(const Anomaly& anomaly) {
  std::string text;
  append_explanation(text, anomaly);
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
