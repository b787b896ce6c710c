#include "command/image_xref.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <new>
#include <vector>

#include "command/messages.h"
#include "command/report_lines.h"
#include "command/system_cause.h"

namespace pelmora {
namespace {

// Written in blocks, not a line at a time: an image can hold millions.
class Blocks {
 public:
  explicit Blocks(Console& console) : console_(console) {}
  std::string& text() { return text_; }
  void maybe_flush() {
    if (text_.size() >= kBlock) flush();
  }
  void flush() {
    console_.write(text_);
    text_.clear();
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  Console& console_;
  std::string text_;
};

void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

// "NAME: line 100: from 70, 90", each referring line once, ascending;
// "; no such line" after it for a target that is not listed.
void write_text(const std::string& name, const CrossReferences& xref, Blocks& out) {
  std::vector<unsigned> lines;
  for (const ReferenceTarget& target : xref.targets) {
    lines.clear();
    for (const Reference& from : target.from) lines.push_back(from.line);
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::string& text = out.text();
    text.append(name).append(": line ");
    append_number(text, target.target);
    text.append(": from ");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text.append(", ");
      append_number(text, lines[i]);
    }
    if (!target.exists) text.append("; no such line");
    text += '\n';
    out.maybe_flush();
  }
}

// {"image":NAME,"references":[{"target":T,"exists":B,"from":[{"line":L,"offset":O},...]},...],
//  "status":S}
void write_json(const std::string& name, const CrossReferences& xref, Blocks& out) {
  std::string& text = out.text();
  text.append(report::json_begin_references(name));
  for (std::size_t t = 0; t < xref.targets.size(); ++t) {
    const ReferenceTarget& target = xref.targets[t];
    if (t > 0) text += ',';
    text.append("{\"target\":");
    append_number(text, target.target);
    text.append(",\"exists\":").append(target.exists ? "true" : "false").append(",\"from\":[");
    for (std::size_t f = 0; f < target.from.size(); ++f) {
      text.append(f > 0 ? ",{\"line\":" : "{\"line\":");
      append_number(text, target.from[f].line);
      text.append(",\"offset\":");
      append_number(text, target.from[f].offset);
      text += '}';
    }
    text.append("]}");
    out.maybe_flush();
  }
  text.append("],\"status\":\"").append(to_string(xref.status)).append("\"}\n");
}

// What an image that could not be listed, or stopped part-way, ends with
// in text: "NAME: WHAT", as --check says it; none when it was listed.
std::string_view failure_of(ListStatus status) {
  switch (status) {
    case ListStatus::kIllegalHeader:
      return "illegal header";
    case ListStatus::kReadFailed:
      return "cannot read";
    case ListStatus::kOutOfMemory:
      return "out of memory";
    default:
      return {};
  }
}

int xref_named_image(const ImageRequest& request, Files& files, Console& console,
                     ReportFormat format) {
  const ResolvedImage resolved = resolve_image(request, files);
  const std::string& name = resolved.image_name;  // for JSON, and xref_cannot_open()
  const std::string& shown = resolved.names.image;
  const auto cause = [&](int error) {
    if (const std::string why = system_cause(error); !why.empty())
      console.warn(message::cause(shown, why));
  };
  const OpenedImage opened = files.open_image(resolved.input_path);
  if (!opened.source) {
    xref_cannot_open(name, console, format);
    cause(opened.error);
    return kExitFatal;
  }
  Blocks out(console);
  ListOptions options;
  options.salvage = request.salvage;
  const CrossReferences xref = cross_references(*opened.source, options);
  const std::string_view failure = failure_of(xref.status);
  if (format == ReportFormat::kJson) {
    write_json(name, xref, out);
  } else {
    write_text(shown, xref, out);
    if (!failure.empty()) {
      out.text().append(report::failure_line(shown, failure)).append("\n");
    } else if (xref.targets.empty()) {
      out.text().append(shown).append(": no line references\n");
    }
  }
  out.flush();
  if (xref.status == ListStatus::kReadFailed) cause(opened.source->error());
  return failure.empty() ? kExitOk : kExitFatal;
}

}  // namespace

void xref_cannot_open(const std::string& image, Console& console, ReportFormat format) {
  console.print(format == ReportFormat::kJson
                    ? report::json_begin_references(image) + "],\"status\":\"" +
                          std::string(report::kCannotOpen) + "\"}"
                    : report::failure_line(message::shown_name(image), "cannot open"));
}

int xref_one_image(const ImageRequest& request, Files& files, Console& console,
                   ReportFormat format) {
  try {
    return xref_named_image(request, files, console, format);
  } catch (const std::bad_alloc&) {  // while the references were written
    const std::string name = resolve_image(request, files).image_name;
    console.print(format == ReportFormat::kJson
                      ? report::json_begin_references(name) + "],\"status\":\"" +
                            std::string(to_string(ListStatus::kOutOfMemory)) + "\"}"
                      : report::failure_line(message::shown_name(name), "out of memory"));
    return kExitFatal;
  }
}

}  // namespace pelmora
