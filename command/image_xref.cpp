#include "command/image_xref.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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

// The targets' lines, laid out on the usable CPUs and written in order: an
// image can name millions of lines, and laying them out costs more than
// finding them. The targets are cut into pieces of about kPieceReferences
// references; each worker takes the next piece and lays it out in a slot
// of a ring, and the caller writes the slots in order. The workers live
// for the whole writing, as starting a thread for each piece cost more
// than laying a small one out; a worker waits while its slot still holds a
// piece not yet written, so memory stays bounded.
class TargetWriter {
 public:
  TargetWriter(std::string_view name, ReportFormat format, const CrossReferences& xref)
      : name_(name), format_(format), targets_(xref.targets) {}
  TargetWriter(const TargetWriter&) = delete;
  TargetWriter& operator=(const TargetWriter&) = delete;
  // Whatever ended the writing (a piece without memory, a write that
  // threw), the workers stop before what they use goes.
  ~TargetWriter() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stopped_ = true;
    }
    for (Slot& slot : slots_) slot.free.notify_all();
    for (HelperThread& worker : workers_) worker.join();
  }

  void write(Blocks& out) {
    if (targets_.empty()) return;
    out.flush();
    for (std::size_t next = 0; next < targets_.size();) {
      first_.push_back(next);
      for (std::size_t references = 0; next < targets_.size() && references < kPieceReferences;)
        references += 1 + targets_[next++].from.size();
    }
    first_.push_back(targets_.size());
    const std::size_t pieces = first_.size() - 1;
    const unsigned workers = static_cast<unsigned>(
        std::min<std::size_t>(std::max(1u, std::min(usable_cpus(), kMostWorkers)), pieces));
    ring_ = 2 * std::size_t{workers};
    unsigned started = 0;
    while (started < workers && workers_[started].start(&TargetWriter::work, this)) ++started;
    if (started == 0) {  // no thread to be had: one piece at a time, here
      for (std::size_t piece = 0; piece < pieces; ++piece) {
        lay(first_[piece], first_[piece + 1], out.text());
        out.flush();
      }
      return;
    }
    for (std::size_t piece = 0; piece < pieces; ++piece) {
      Slot& slot = slots_[piece % ring_];
      {
        std::unique_lock<std::mutex> hold(lock_);
        laid_.wait(hold, [&] { return out_of_memory_ || slot.laid == piece + 1; });
        if (out_of_memory_) throw std::bad_alloc();
      }
      out.text().swap(slot.text);
      out.flush();
      {
        const std::lock_guard<std::mutex> hold(lock_);
        written_ = piece + 1;
      }
      slot.free.notify_all();
    }
  }

 private:
  static constexpr unsigned kMostWorkers = 64;
  static constexpr std::size_t kPieceReferences = 16 * 1024;

  struct Slot {
    std::string text;
    std::size_t laid = 0;  // 1 + the piece it holds, laid out and not yet written; or 0
    // Written, for the worker of the piece after it here; or the writing stopped.
    std::condition_variable free;
  };

  static void work(void* self) noexcept { static_cast<TargetWriter*>(self)->take_pieces(); }

  void take_pieces() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopped_ && next_ + 1 < first_.size()) {
      const std::size_t piece = next_++;
      Slot& slot = slots_[piece % ring_];
      slot.free.wait(hold, [&] { return stopped_ || written_ + ring_ > piece; });
      if (stopped_) return;
      hold.unlock();
      bool laid = true;
      try {
        slot.text.clear();
        lay(first_[piece], first_[piece + 1], slot.text);
      } catch (const std::bad_alloc&) {
        laid = false;
      }
      hold.lock();
      if (laid) {
        slot.laid = piece + 1;
      } else {
        out_of_memory_ = stopped_ = true;
        for (Slot& other : slots_) other.free.notify_all();
      }
      laid_.notify_one();
    }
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
  std::vector<std::size_t> first_;  // each piece's first target, then the end
  Slot slots_[2 * kMostWorkers];
  std::size_t ring_ = 0;  // the slots used: piece k is laid out in slot k % ring_

  std::mutex lock_;
  std::condition_variable laid_;  // a slot was laid out, or a worker ran out of memory
  // Guarded by lock_.
  std::size_t next_ = 0;     // the next piece a worker takes
  std::size_t written_ = 0;  // pieces written
  bool out_of_memory_ = false;
  bool stopped_ = false;
  // Last, so that they are joined before anything they use goes.
  HelperThread workers_[kMostWorkers];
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
