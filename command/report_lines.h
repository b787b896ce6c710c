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
// "NAME: N records, D damaged, K other"
std::string summary_line(std::string_view image, const ImageReport& report);
// "NAME: WHAT", for an image that could not be checked: "cannot open",
// "illegal header", "cannot read", "out of memory".
std::string failure_line(std::string_view image, std::string_view what);

// The JSON object of one image, in three pieces so that the anomalies can be
// written as they are found:
//   {"image":NAME,"anomalies":[   json_begin
//   {"kind":...},...              append_json_anomaly, a comma before all but the first
//   ],"status":...,"records":N,"damaged":B}   json_end
std::string json_begin(std::string_view image);
void append_json_anomaly(std::string& out, const Anomaly& anomaly);
std::string json_end(std::string_view status, std::uint64_t records, bool damaged);

// A JSON string for name: '"', '\\', bytes below 0x20 and bytes that are
// not valid UTF-8 are written as \u00XX.
std::string json_string(std::string_view name);

// STATUS for an image that could not be opened.
inline constexpr std::string_view kCannotOpen = "cannot-open";

}  // namespace pelmora::report
