#include "command/image_check.h"

#include <memory>
#include <new>

#include "command/messages.h"
#include "command/report_lines.h"
#include "command/system_cause.h"

namespace pelmora {
namespace {

// Writes the anomalies in order as they come, their text made on the
// listing's threads (ListObserver::format): an image can hold millions,
// and a line of text costs more to make than an anomaly to find. Gathered
// and written in blocks; the summary line ends them.
class Printer final : public ListObserver {
 public:
  Printer(std::string_view image, Console& console, ReportFormat format)
      : image_(image), console_(console), format_(format) {}
  // Each JSON object after a comma: the first one's is dropped.
  void format(std::span<const Anomaly> anomalies, std::string& text) const override {
    for (const Anomaly& anomaly : anomalies) {
      if (format_ == ReportFormat::kText) {
        report::append_anomaly_line(text, image_, anomaly);
        text += '\n';
      } else {
        text += ',';
        report::append_json_anomaly(text, anomaly);
      }
    }
  }
  void formatted(std::string_view text) override {
    if (format_ == ReportFormat::kJson && !written_ && !text.empty()) text.remove_prefix(1);
    written_ = true;
    text_.append(text);
    if (text_.size() >= kBlock) flush();
  }
  void flush() {
    console_.write(text_);
    text_.clear();
  }

 private:
  std::string_view image_;
  Console& console_;
  ReportFormat format_;
  static constexpr std::size_t kBlock = 64 * 1024;
  bool written_ = false;
  std::string text_;  // what waits to be written
};

// An image that ends before anything is found: its one line.
int failed(const std::string& image, Console& console, ReportFormat format, std::string_view what,
           std::string_view status) {
  if (format == ReportFormat::kText) {
    console.print(report::failure_line(message::shown_name(image), what));
  } else {
    console.print(report::json_begin(image) + report::json_end(status, 0, false));
  }
  return kExitFatal;
}

int check_named_image(const ImageRequest& request, Files& files, Console& console,
                      ReportFormat format) {
  const ResolvedImage resolved = resolve_image(request, files);
  const std::string& name = resolved.image_name;  // for JSON, and failed()
  const std::string& shown = resolved.names.image;
  // The system's cause of a failure, after the image's line.
  const auto cause = [&](int status, int error) {
    if (const std::string why = system_cause(error); !why.empty())
      console.warn(message::cause(shown, why));
    return status;
  };
  const OpenedImage opened = files.open_image(resolved.input_path);
  if (!opened.source)
    return cause(failed(name, console, format, "cannot open", report::kCannotOpen), opened.error);
  Source& image = *opened.source;

  Printer printer(shown, console, format);
  ImageReport found;
  ListOptions options;
  options.observer = &printer;
  options.observe_lines = false;
  options.format_anomalies = true;
  options.salvage = request.salvage;
  options.report = &found;
  options.max_anomalies = 0;  // printed as they come, not kept
  options.write_text = false;
  Lister lister(image, options);
  if (const ListStatus header = lister.read_header(); header != ListStatus::kHeaderPassed) {
    switch (header) {
      case ListStatus::kIllegalHeader:
        return failed(name, console, format, "illegal header", to_string(header));
      case ListStatus::kOutOfMemory:
        return failed(name, console, format, "out of memory", to_string(header));
      default:
        return cause(failed(name, console, format, "cannot read", to_string(header)),
                     image.error());
    }
  }
  if (format == ReportFormat::kJson) console.write(report::json_begin(name));
  DiscardSink nothing;
  const ListStatus status = lister.list(nothing);
  printer.flush();
  const bool ended = status == ListStatus::kCompleted || status == ListStatus::kEndedInPreamble;
  if (format == ReportFormat::kJson) {
    console.print(report::json_end(to_string(status), found.records, found.damaged()));
  } else if (ended) {
    console.print(report::summary_line(shown, found));
  } else {
    console.print(report::failure_line(
        shown, status == ListStatus::kOutOfMemory ? "out of memory" : "cannot read"));
  }
  if (status == ListStatus::kReadFailed) return cause(kExitFatal, image.error());
  if (!ended) return kExitFatal;
  return found.damaged() ? kExitDamaged : kExitOk;
}

}  // namespace

void report_cannot_open(const std::string& image, Console& console, ReportFormat format) {
  failed(image, console, format, "cannot open", report::kCannotOpen);
}

int check_one_image(const ImageRequest& request, Files& files, Console& console,
                    ReportFormat format) {
  try {
    return check_named_image(request, files, console, format);
  } catch (const std::bad_alloc&) {  // before the image was read
    return failed(resolve_image(request, files).image_name, console, format, "out of memory",
                  to_string(ListStatus::kOutOfMemory));
  }
}

int worse_check_status(int a, int b) {
  if (a == kExitFatal || b == kExitFatal) return kExitFatal;
  if (a == kExitDamaged || b == kExitDamaged) return kExitDamaged;
  return kExitOk;
}

}  // namespace pelmora
