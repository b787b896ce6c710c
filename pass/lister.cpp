// The library's calls, each a ListingRun from start to end.
#include <memory>

#include "pass/listing_run.h"
#include "pelmora/pelmora.h"

namespace pelmora {

std::string_view to_string(ListStatus status) {
  switch (status) {
    case ListStatus::kCompleted:
      return "completed";
    case ListStatus::kIllegalHeader:
      return "illegal-header";
    case ListStatus::kEndedInPreamble:
      return "ended-in-preamble";
    case ListStatus::kReadFailed:
      return "read-failed";
    case ListStatus::kWriteFailed:
      return "write-failed";
    case ListStatus::kOutOfMemory:
      return "out-of-memory";
    case ListStatus::kMisuse:
      return "misuse";
  }
  return "unknown";
}

namespace {

std::span<const unsigned char> as_bytes(std::span<const char> image) {
  return {reinterpret_cast<const unsigned char*>(image.data()), image.size()};
}

// Takes the listing and drops it: a check writes nothing.
class DroppingSink final : public Sink {
 public:
  bool write(std::span<const char>) override { return true; }
};

// Any status that ends before the listing does, in a report.
ImageReport report_of(ListStatus status) {
  ImageReport report;
  report.status = status;
  return report;
}

}  // namespace

struct Lister::State {
  std::unique_ptr<ListingRun> run;
};

Lister::Lister(Source& image, ListOptions options) noexcept : image_(image), options_(options) {}

Lister::~Lister() = default;

std::optional<ListStatus> Lister::read_header() {
  if (step_ != Step::kFresh) return ListStatus::kMisuse;
  step_ = Step::kDone;  // unless the header passes
  std::unique_ptr<ListingRun> run = ListingRun::create();
  state_.reset(new (std::nothrow) State);
  if (!run || !state_) return ListStatus::kOutOfMemory;
  run->open(image_);
  if (const std::optional<ListStatus> failed = run->read_header()) {
    if (options_.report != nullptr) *options_.report = report_of(*failed);
    return failed;
  }
  state_->run = std::move(run);
  step_ = Step::kHeaderPassed;
  return std::nullopt;
}

ListStatus Lister::list(Sink& listing) {
  if (step_ != Step::kHeaderPassed) return ListStatus::kMisuse;
  step_ = Step::kDone;
  const ListStatus status =
      state_->run->list(listing, choose_pass(options_), looking_for(options_));
  state_.reset();  // the buffers go back at once
  return status;
}

ListStatus list_image(Source& image, Sink& listing, ListOptions options) {
  Lister lister(image, options);
  if (const std::optional<ListStatus> failed = lister.read_header()) return *failed;
  return lister.list(listing);
}

ListStatus list_image(std::span<const unsigned char> image, std::string& listing,
                      ListOptions options) {
  // The image is read where it lies, not copied through a source.
  const std::unique_ptr<ListingRun> run = ListingRun::create();
  if (!run) return ListStatus::kOutOfMemory;
  run->open(image);
  if (const std::optional<ListStatus> failed = run->read_header()) {
    if (options.report != nullptr) *options.report = report_of(*failed);
    return *failed;
  }
  StringSink sink(listing);
  return run->list(sink, choose_pass(options), looking_for(options));
}

ListStatus list_image(std::span<const char> image, std::string& listing, ListOptions options) {
  return list_image(as_bytes(image), listing, options);
}

ImageReport check_image(Source& image, ListOptions options) {
  ImageReport report;
  options.report = &report;
  Lister lister(image, options);
  if (const std::optional<ListStatus> failed = lister.read_header()) return report_of(*failed);
  DroppingSink sink;
  lister.list(sink);
  return report;
}

ImageReport check_image(std::span<const unsigned char> image, ListOptions options) {
  ImageReport report;
  options.report = &report;
  const std::unique_ptr<ListingRun> run = ListingRun::create();
  if (!run) return report_of(ListStatus::kOutOfMemory);
  run->open(image);
  if (const std::optional<ListStatus> failed = run->read_header()) return report_of(*failed);
  DroppingSink sink;
  run->list(sink, choose_pass(options), looking_for(options));
  return report;
}

ImageReport check_image(std::span<const char> image, ListOptions options) {
  return check_image(as_bytes(image), options);
}

}  // namespace pelmora
