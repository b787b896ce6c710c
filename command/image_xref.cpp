#include "command/image_xref.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "command/laying.h"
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
  void flush() {
    console_.write(text_);
    text_.clear();
  }

 private:
  Console& console_;
  std::string text_;
};

// Room at the end of out for `bounds` bytes, laid out by lay and then cut
// to what it wrote.
template <typename Lay>
void append_laid(std::string& out, std::size_t bounds, Lay&& lay) {
  const std::size_t at = out.size();
  out.resize(at + bounds);
  report::Laying laying(out.data() + at);
  lay(laying);
  out.resize(static_cast<std::size_t>(laying.end() - out.data()));
}

// A piece's room for the lines that refer to one target, each once, ascending.
struct ReferringLines {
  std::vector<unsigned> lines;
  std::array<std::uint64_t, 65536 / 64> bits{};  // all clear between targets

  void gather(const ReferenceTarget& target) {
    lines.clear();
    // Sorting costs more than marking each line past a few dozen.
    if (target.from.size() < 64) {
      for (const Reference& from : target.from) lines.push_back(from.line);
      // In order of offset, a program's lines mostly ascend already.
      if (!std::is_sorted(lines.begin(), lines.end())) std::sort(lines.begin(), lines.end());
      lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
      return;
    }
    unsigned low = 65535, high = 0;
    for (const Reference& from : target.from) {
      bits[from.line / 64] |= std::uint64_t{1} << (from.line % 64);
      low = std::min(low, from.line);
      high = std::max(high, from.line);
    }
    for (unsigned word = low / 64; word <= high / 64; ++word) {
      for (std::uint64_t w = bits[word]; w != 0; w &= w - 1)
        lines.push_back(word * 64 + static_cast<unsigned>(std::countr_zero(w)));
      bits[word] = 0;
    }
  }
};

// "NAME: line 100: from 70, 90", each referring line once, ascending;
// "; no such line" after it for a target that is not listed.
void lay_text(std::string& out, std::string_view name, const ReferenceTarget& target,
              ReferringLines& referring) {
  referring.gather(target);
  const std::vector<unsigned>& lines = referring.lines;
  // "65535, " the widest line after the first.
  append_laid(out, name.size() + 64 + 7 * lines.size(), [&](report::Laying& lay) {
    lay.put(name);
    lay.put(": line ");
    lay.number(target.target);
    lay.put(": from ");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) lay.put(", ");
      lay.number(lines[i]);
    }
    if (!target.exists) lay.put("; no such line");
    lay.put("\n");
  });
}

// {"target":T,"exists":B,"from":[{"line":L,"offset":O},...]}, after a
// comma unless it is the first.
void lay_json(std::string& out, const ReferenceTarget& target, bool first) {
  // ',{"line":65535,"offset":' and twenty digits and '}'.
  append_laid(out, 64 + 48 * target.from.size(), [&](report::Laying& lay) {
    lay.put(first ? "{\"target\":" : ",{\"target\":");
    lay.number(target.target);
    lay.put(target.exists ? ",\"exists\":true,\"from\":[" : ",\"exists\":false,\"from\":[");
    for (std::size_t f = 0; f < target.from.size(); ++f) {
      lay.put(f > 0 ? ",{\"line\":" : "{\"line\":");
      lay.number(target.from[f].line);
      lay.put(",\"offset\":");
      lay.number(target.from[f].offset);
      lay.put("}");
    }
    lay.put("]}");
  });
}

// The targets' lines, laid out on the usable CPUs a round at a time, each
// CPU a piece of its own, and written in order: an image can name millions
// of lines, and laying them out costs more than finding them. While one
// round is written the next is laid out. A round holds about
// kRoundReferences references a CPU, so memory stays bounded.
class TargetWriter {
 public:
  TargetWriter(std::string_view name, ReportFormat format, const CrossReferences& xref)
      : name_(name), format_(format), targets_(xref.targets) {}

  void write(Blocks& out) {
    if (targets_.empty()) return;
    out.flush();
    const unsigned cpus = std::max(1u, std::min(usable_cpus(), kMostPieces));
    const std::unique_ptr<Round> rounds[2] = {std::make_unique<Round>(), std::make_unique<Round>()};
    std::size_t next = 0;
    unsigned now = 0;
    for (bool more = start(*rounds[now], next, cpus); more; now ^= 1) {
      more = start(*rounds[now ^ 1], next, cpus);
      Round& round = *rounds[now];
      for (unsigned p = 0; p < round.pieces; ++p) {
        round.threads[p].join();
        if (round.piece[p].out_of_memory) throw std::bad_alloc();
        out.text().swap(round.piece[p].text);
        out.flush();
      }
    }
  }

 private:
  static constexpr unsigned kMostPieces = 64;
  static constexpr std::size_t kRoundReferences = 16 * 1024;

  struct Piece {
    const TargetWriter* writer;
    std::size_t first;
    std::size_t end;
    std::string text;
    bool out_of_memory;

    static void run(void* self) noexcept {
      Piece& piece = *static_cast<Piece*>(self);
      try {
        piece.writer->lay(piece.first, piece.end, piece.text);
      } catch (const std::bad_alloc&) {
        piece.out_of_memory = true;
      }
    }
  };
  // Its threads go before its pieces: each joins before what it lays out goes.
  struct Round {
    Piece piece[kMostPieces];
    HelperThread threads[kMostPieces];
    unsigned pieces = 0;
  };
  // Lays out the round's pieces from target `next` on, each on a thread of
  // its own (or here, where none can be started); false: none was left.
  bool start(Round& round, std::size_t& next, unsigned cpus) const {
    round.pieces = 0;
    while (round.pieces < cpus && next < targets_.size()) {
      Piece& piece = round.piece[round.pieces++];
      piece.writer = this;
      piece.first = next;
      // As many references in each piece, about.
      for (std::size_t references = 0; next < targets_.size() && references < kRoundReferences;)
        references += 1 + targets_[next++].from.size();
      piece.end = next;
      piece.text.clear();
      piece.out_of_memory = false;
    }
    for (unsigned p = 0; p < round.pieces; ++p) {
      if (!round.threads[p].start(&Piece::run, &round.piece[p])) Piece::run(&round.piece[p]);
    }
    return round.pieces > 0;
  }

  void lay(std::size_t first, std::size_t end, std::string& text) const {
    if (format_ == ReportFormat::kJson) {
      for (std::size_t t = first; t < end; ++t) lay_json(text, targets_[t], t == 0);
      return;
    }
    const std::unique_ptr<ReferringLines> referring(new ReferringLines);
    for (std::size_t t = first; t < end; ++t) lay_text(text, name_, targets_[t], *referring);
  }

  std::string_view name_;
  ReportFormat format_;
  const std::vector<ReferenceTarget>& targets_;
};

void write_text(const std::string& name, const CrossReferences& xref, Blocks& out) {
  TargetWriter(name, ReportFormat::kText, xref).write(out);
}

// {"image":NAME,"references":[{"target":T,"exists":B,"from":[{"line":L,"offset":O},...]},...],
//  "status":S}
void write_json(const std::string& name, const CrossReferences& xref, Blocks& out) {
  out.text().append(report::json_begin_references(name));
  TargetWriter(name, ReportFormat::kJson, xref).write(out);
  out.text().append("],\"status\":\"").append(to_string(xref.status)).append("\"}\n");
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
