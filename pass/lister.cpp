// The library's calls, each a ListingJob from start to end.
#include <memory>

#include "pass/listing_job.h"
#include "pelmora/pelmora.h"

namespace pelmora {

// Turns a Source or a span of bytes into a listing or a report by running one ListingJob through
// two stages, the header and then the records. Lister keeps the stages apart for a caller, with
// step_ enforcing their order and letting each run once; list_image and check_image on a Source
// drive a Lister, while the span forms go through list_in_place, which runs the job directly. A
// header that does not pass ends the call before anything is listed.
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
    case ListStatus::kHeaderPassed:
      return "header-passed";
  }
  return "unknown";
}

namespace {

std::span<const unsigned char> as_bytes(std::span<const char> image) {
  return {reinterpret_cast<const unsigned char*>(image.data()), image.size()};
}

// Any status that ends before the listing does, in a report.
ImageReport report_of(ListStatus status) {
  ImageReport report;
  report.status = status;
  return report;
}

}  // namespace

struct Lister::State {
  std::unique_ptr<ListingJob> job;
};

Lister::Lister(Source& image, ListOptions options) noexcept : image_(image), options_(options) {}

// Defaulted here, where State is complete, since destroying state_ needs its full definition.
Lister::~Lister() = default;

ListStatus Lister::read_header() {
  if (step_ != Step::kFresh) return ListStatus::kMisuse;
  // Set before any work, so each failure below leaves the Lister spent: a second read_header() or
  // a list() then gets kMisuse.
  step_ = Step::kDone;  // unless the header passes
  std::unique_ptr<ListingJob> job = ListingJob::create();
  state_.reset(new (std::nothrow) State);
  // Returns without touching options_.report, so a caller must take this status from the return
  // value.
  if (!job || !state_) return ListStatus::kOutOfMemory;
  job->open(image_);
  const ListStatus header = job->read_header();
  if (header != ListStatus::kHeaderPassed) {
    if (options_.report != nullptr) *options_.report = report_of(header);
    return header;
  }
  state_->job = std::move(job);
  step_ = Step::kHeaderPassed;
  return header;
}

ListStatus Lister::list(Sink& listing) {
  // A call before read_header() is refused without changing step_, so the header can still be read
  // afterwards.
  if (step_ != Step::kHeaderPassed) return ListStatus::kMisuse;
  step_ = Step::kDone;
  const ListStatus status =
      state_->job->list(listing, choose_pass(options_), looking_for(options_));
  state_.reset();  // the buffers go back at once
  return status;
}

ListStatus list_image(Source& image, Sink& listing, ListOptions options) {
  Lister lister(image, options);
  const ListStatus header = lister.read_header();
  if (header != ListStatus::kHeaderPassed) return header;
  return lister.list(listing);
}

ListStatus list_in_place(std::span<const unsigned char> image, Sink& listing,
                         const ListOptions& options) {
  const std::unique_ptr<ListingJob> job = ListingJob::create();
  if (job) job->open(image);
  // A job that could not be had counts as a header failure, so here, unlike in
  // Lister::read_header, the report does receive kOutOfMemory.
  const ListStatus header = job ? job->read_header() : ListStatus::kOutOfMemory;
  if (header != ListStatus::kHeaderPassed) {
    if (options.report != nullptr) *options.report = report_of(header);
    return header;
  }
  return job->list(listing, choose_pass(options), looking_for(options));
}

ListStatus list_image(std::span<const unsigned char> image, std::string& listing,
                      ListOptions options) {
  StringSink sink(listing);
  return list_in_place(image, sink, options);
}

ListStatus list_image(std::span<const char> image, std::string& listing, ListOptions options) {
  return list_image(as_bytes(image), listing, options);
}

ImageReport check_image(Source& image, ListOptions options) {
  ImageReport report;
  options.report = &report;
  options.write_text = false;
  Lister lister(image, options);
  const ListStatus header = lister.read_header();
  // Built from the status, because report is still untouched when read_header() ran out of memory.
  if (header != ListStatus::kHeaderPassed) return report_of(header);
  DiscardSink sink;
  lister.list(sink);
  return report;
}

ImageReport check_image(std::span<const unsigned char> image, ListOptions options) {
  ImageReport report;
  // options is this call's own copy, so a report the caller had set there is replaced and stays
  // unfilled.
  options.report = &report;
  options.write_text = false;
  DiscardSink sink;
  list_in_place(image, sink, options);
  return report;
}

ImageReport check_image(std::span<const char> image, ListOptions options) {
  return check_image(as_bytes(image), options);
}

}  // namespace pelmora
