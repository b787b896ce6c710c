// How --check writes what it found, as lines that people's tools read: the
// text form ("NAME:OFFSET: line L: KIND: EXPLANATION", as compilers write
// diagnostics, a byte offset in the line's place) and JSON Lines (one
// compact object per image).
#pragma once

#include <string>
#include <string_view>

#include "pelmora/pelmora.h"

namespace pelmora::report {

// "NAME:OFFSET: line L: KIND: EXPLANATION"; "line L: " only where there is
// one, appended to out, so that a buffer serves many.
void append_anomaly_line(std::string& out, std::string_view image, const Anomaly& anomaly);
// "NAME: N records, A anomalies (D damage, K other)": "1 record", "1
// anomaly", and "NAME: N records, 0 anomalies" for an image without any.
std::string summary_line(std::string_view image, const ImageReport& report);
// "1 record", "7 records": the count and the word that goes with it.
std::string counted(std::uint64_t count, std::string_view one, std::string_view many);
// "NAME: WHAT", for an image that could not be checked: "cannot open",
// "illegal header", "cannot read", "out of memory".
std::string failure_line(std::string_view image, std::string_view what);

// The JSON object of one image, in three pieces so that the anomalies can be
// written as they are found:
//   {"image":NAME,"anomalies":[   json_begin
//   {"kind":...},...              append_json_anomaly, a comma before all but the first
//   ],"status":...,"records":N,"damaged":B}   json_end
std::string json_begin(std::string_view image);
// {"image":NAME,"references":[, which --xref's JSON begins with.
std::string json_begin_references(std::string_view image);
void append_json_anomaly(std::string& out, const Anomaly& anomaly);
std::string json_end(std::string_view status, std::uint64_t records, bool damaged);

// A JSON string for text: '"', '\\' and bytes below 0x20 are written as
// \u00XX, and each byte that is not part of valid UTF-8 as U+FFFD.
std::string json_string(std::string_view text);
// True iff text is valid UTF-8.
bool is_utf8(std::string_view text);
// RFC 4648 base64, with padding.
std::string base64(std::string_view bytes);
// "image":NAME, the name as json_string writes it; for a name that is not
// valid UTF-8, followed by "image_bytes":BASE64, its bytes, so that a
// script can tell two such names apart and act on the right file. Every
// JSON object the command writes begins with it.
std::string json_image(std::string_view image);

// STATUS for an image that could not be opened.
inline constexpr std::string_view kCannotOpen = "cannot-open";

}  // namespace pelmora::report
