// The words and sentences of a report: one table, for every front end.
#include <charconv>
#include <string>

#include "pelmora/pelmora.h"

namespace pelmora {
namespace {

void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

}  // namespace

std::string_view to_string(AnomalyKind kind) { return info(kind).name; }

void append_explanation(std::string& out, const Anomaly& anomaly) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const AnomalyKindInfo& text = info(anomaly.kind);
  out.append(text.before);
  if (text.value == AnomalyValue::kHex) {
    out += "0x";
    out += kHex[anomaly.value >> 4 & 15];
    out += kHex[anomaly.value & 15];
  } else if (text.value == AnomalyValue::kDecimal || text.value == AnomalyValue::kBytes) {
    append_number(out, anomaly.value);
  }
  if (text.value == AnomalyValue::kBytes)
    out.append(anomaly.value == 1 ? " byte frames" : " bytes frame");
  out.append(text.after);
  if (text.value == AnomalyValue::kBytes) {
    if (anomaly.to_the_end) {
      out.append(", to the end of the image");
    } else {
      out.append("; the listing goes on at byte ");
      append_number(out, anomaly.offset + anomaly.value);
    }
  }
}

std::string explain(const Anomaly& anomaly) {
  std::string text;
  append_explanation(text, anomaly);
  return text;
}

std::uint64_t ImageReport::damage() const {
  std::uint64_t total = 0;
  for (const AnomalyKindInfo& k : kAnomalyKindTable) {
    if (is_damage(k.kind)) total += count(k.kind);
  }
  return total;
}

std::uint64_t ImageReport::others() const {
  std::uint64_t total = 0;
  for (const AnomalyKindInfo& k : kAnomalyKindTable) {
    if (!is_damage(k.kind)) total += count(k.kind);
  }
  return total;
}

}  // namespace pelmora
