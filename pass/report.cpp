// The words and sentences of a report: one table, for every front end.
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "pelmora/pelmora.h"

namespace pelmora {

std::string_view to_string(AnomalyKind kind) { return info(kind).name; }

// Appends to out and leaves what it already holds. The parts go in a fixed order: the words
// before, the value if the kind has one, the words after, then for byte ranges where the listing
// resumes.
void append_explanation(std::string& out, const Anomaly& anomaly) {
  // Laid out here and appended once: a report writes millions.
  static constexpr char kHex[] = "0123456789ABCDEF";
  const AnomalyKindInfo& text = info(anomaly.kind);
  char line[256];  // the longest explanation takes some 130
  char* at = line;
  // Copies without checking for room, so longer words in the table must still fit into line
  // together with up to two numbers of 20 digits.
  const auto put = [&](std::string_view words) {
    std::memcpy(at, words.data(), words.size());
    at += words.size();
  };
  const auto number = [&](std::uint64_t value) {
    at = std::to_chars(at, line + sizeof line, value).ptr;
  };
  put(text.before);
  if (text.value == AnomalyValue::kHex) {
    at[0] = '0';
    at[1] = 'x';
    // Just the low byte is shown, always as two digits: 167 gives A (167 >> 4 is 10), then 7.
    at[2] = kHex[anomaly.value >> 4 & 15];
    at[3] = kHex[anomaly.value & 15];
    at += 4;
  } else if (text.value == AnomalyValue::kDecimal || text.value == AnomalyValue::kBytes) {
    number(anomaly.value);
  }
  if (text.value == AnomalyValue::kBytes) put(anomaly.value == 1 ? " byte frames" : " bytes frame");
  put(text.after);
  if (text.value == AnomalyValue::kBytes) {
    if (anomaly.to_the_end) {
      put(", to the end of the image");
    } else {
      put("; the listing goes on at byte ");
      // The first byte past the range: 5 bytes at offset 100 resume at 105.
      number(anomaly.offset + anomaly.value);
    }
  }
  out.append(line, at);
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

// Complements damage(): each kind in the table counts towards exactly one of the two totals.
std::uint64_t ImageReport::others() const {
  std::uint64_t total = 0;
  for (const AnomalyKindInfo& k : kAnomalyKindTable) {
    if (!is_damage(k.kind)) total += count(k.kind);
  }
  return total;
}

}  // namespace pelmora
