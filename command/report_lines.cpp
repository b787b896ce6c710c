/*
 * Builds the text and JSON forms of a check's results as strings; sending them out is left to the
 * caller. A JSON object is the concatenation of a begin piece, the anomalies and json_end, in that
 * order, with the caller placing the commas between anomalies. json_string and is_utf8 both rest
 * on utf8_length, so a name gets its base64 copy exactly when json_string had to replace a byte in
 * it.
 */
#include "command/report_lines.h"

#include <cstdint>

#include "command/laying.h"

namespace pelmora::report {
namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 if none starts there.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  // Where char is signed, bytes from 0x80 up would be negative and fail the range tests below
  // without this cast.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  std::size_t length;
  std::uint32_t code;
  if (first < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of codes below 0x80;
  // this is why two-byte forms need no check after the loop.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    code = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    code = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    code = first & 0x07;
  } else {
    return 0;
  }
  // Keeps the loop inside text. The subtraction cannot wrap, as callers pass an at below
  // text.size().
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  // Not too long a form, no surrogate, nothing past U+10FFFF.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  // Still needed after the limit on the first byte: F4 90 80 80 comes to 0x110000.
  if (code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

void append_anomaly_line(std::string& out, std::string_view image, const Anomaly& anomaly) {
  // The image name and the explanation go straight to out, as their lengths are not bounded by
  // head; whatever is laid into head must fit its size.
  out.append(image);
  // The rest up to the explanation laid out here and appended once: a
  // report writes millions of lines.
  char head[96];  // ":OFFSET: line L: KIND: ", some 60 at the most
  Laying lay(head);
  lay.put(":");
  lay.number(anomaly.offset);
  lay.put(": ");
  if (anomaly.line) {
    lay.put("line ");
    lay.number(*anomaly.line);
    lay.put(": ");
  }
  lay.put(to_string(anomaly.kind));
  lay.put(": ");
  out.append(head, static_cast<std::size_t>(lay.end() - head));
  append_explanation(out, anomaly);
}

std::string summary_line(std::string_view image, const ImageReport& report) {
  std::string line(image);
  line += ": " + counted(report.records, "record", "records") + ", ";
  const std::uint64_t damage = report.damage();
  // The total is the sum of the two counts shown in brackets, so they agree: 3 and 4 give "7
  // anomalies (3 damage, 4 other)".
  const std::uint64_t anomalies = damage + report.others();
  line += counted(anomalies, "anomaly", "anomalies");
  if (anomalies == 0) return line;
  return line +=
         " (" + std::to_string(damage) + " damage, " + std::to_string(report.others()) + " other)";
}

std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  std::string text = std::to_string(count);
  text += ' ';
  // Zero takes the plural, as in "0 anomalies".
  return text.append(count == 1 ? one : many);
}

std::string failure_line(std::string_view image, std::string_view what) {
  std::string line(image);
  return line.append(": ").append(what);
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[at]);
    if (b == '"' || b == '\\' || b < 0x20) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      ++at;
      continue;
    }
    const std::size_t length = utf8_length(text, at);
    if (length == 0) {
      out += kReplacement;
      // Moves on by one byte only, so that a valid character right after a broken sequence is
      // kept: E2 82 41 gives two replacements and then "A".
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out += '"';
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four digits for each group of three bytes, begun or full: 4 bytes give 6 / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = bytes.size() - at;
    const auto byte = [&](std::size_t i) {
      // Bytes past the end count as zero, which fills up the last group without reading outside
      // bytes.
      return i < left ? static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) : 0u;
    };
    const std::uint32_t group = byte(0) << 16 | byte(1) << 8 | byte(2);
    out += kDigits[group >> 18 & 63];
    out += kDigits[group >> 12 & 63];
    // "Ma" leaves two bytes in its group and gives "TWE=": the third digit still carries bits of
    // the second byte, and only the fourth is padding.
    out += left > 1 ? kDigits[group >> 6 & 63] : '=';
    out += left > 2 ? kDigits[group & 63] : '=';
  }
  return out;
}

std::string json_image(std::string_view image) {
  std::string out = "\"image\":" + json_string(image);
  // The base64 text needs no json_string, since its digits and "=" need no escaping.
  if (!is_utf8(image)) out += ",\"image_bytes\":\"" + base64(image) + '"';
  return out;
}

std::string json_begin(std::string_view image) {
  std::string out = "{";
  return out.append(json_image(image)).append(",\"anomalies\":[");
}

std::string json_begin_references(std::string_view image) {
  std::string out = "{";
  return out.append(json_image(image)).append(",\"references\":[");
}

void append_json_anomaly(std::string& out, const Anomaly& anomaly) {
  char object[160];  // some 110 at the most
  Laying lay(object);
  lay.put("{\"kind\":\"");
  // The kind goes in unescaped, so its name must hold no quote, backslash or control character.
  lay.put(to_string(anomaly.kind));
  lay.put("\",\"offset\":");
  lay.number(anomaly.offset);
  lay.put(",\"line\":");
  if (anomaly.line) {
    lay.number(*anomaly.line);
  } else {
    // The "line" key is present even without a line, whereas "value" is left out for kinds that
    // have none.
    lay.put("null");
  }
  if (has_value(anomaly.kind)) {
    lay.put(",\"value\":");
    lay.number(anomaly.value);
  }
  lay.put("}");
  out.append(object, static_cast<std::size_t>(lay.end() - object));
}

std::string json_end(std::string_view status, std::uint64_t records, bool damaged) {
  // Closes the array that either begin function opened. The status is copied unescaped, so it must
  // be a plain word such as kCannotOpen.
  std::string out = "],\"status\":\"";
  out += status;
  out += "\",\"records\":" + std::to_string(records);
  out += ",\"damaged\":";
  out += damaged ? "true" : "false";
  return out += '}';
}

}  // namespace pelmora::report
