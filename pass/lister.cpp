// The library's calls: the header, then the preamble and the records
// through one of the two passes.
#include <memory>
#include <new>

#include "image/byte_source.h"
#include "image/format.h"
#include "image/reader.h"
#include "listing/listing_stream.h"
#include "pass/batched_pass.h"
#include "pass/single_pass.h"
#include "pass/usable_cpus.h"
#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

// Everything one listing holds between its calls.
struct Workspace {
  ByteSource in;
  LineRecord record_buffer{};
  ListingStream listing;
};

std::optional<ListStatus> check(ByteSource& in) {
  const bool marks_in_place = check_header(in);
  // A read error counts even where the bytes it hid are not examined.
  if (in.read_failed) return ListStatus::kReadFailed;
  if (!marks_in_place) return ListStatus::kIllegalHeader;
  return std::nullopt;
}

ListStatus list_rest(Workspace& work, Sink& sink, const ListOptions& options) {
  ByteSource& in = work.in;
  ListingStream& listing = work.listing;
  try {
    open_output(listing, sink);
    if (skip_preamble(in) < 0)
      return in.read_failed ? ListStatus::kReadFailed : ListStatus::kEndedInPreamble;
    const unsigned cpus =
        options.threads == ListOptions::kAutoThreads ? usable_cpus() : options.threads + 1;
    const BatchPlan plan = plan_for_cpus(cpus);
    if (plan.helpers == 0) {
      single_pass(in, work.record_buffer, listing);
    } else {
      batched_pass(in, work.record_buffer, listing, plan);
    }
    // Every line listed reaches the sink before the status says how it ended.
    if (!flush_output(listing)) return ListStatus::kWriteFailed;
    return in.read_failed ? ListStatus::kReadFailed : ListStatus::kCompleted;
  } catch (const std::bad_alloc&) {
    return ListStatus::kOutOfMemory;
  }
}

}  // namespace

struct Lister::State : Workspace {};

Lister::Lister(Source& image, ListOptions options) noexcept : image_(image), options_(options) {}

Lister::~Lister() = default;

std::optional<ListStatus> Lister::read_header() {
  state_.reset(new (std::nothrow) State);
  if (!state_) return ListStatus::kOutOfMemory;
  open_source(state_->in, image_);
  const std::optional<ListStatus> failed = check(state_->in);
  header_passed_ = !failed;
  return failed;
}

ListStatus Lister::list(Sink& listing) {
  if (!header_passed_) return ListStatus::kIllegalHeader;
  header_passed_ = false;  // once only
  return list_rest(*state_, listing, options_);
}

ListStatus list_image(Source& image, Sink& listing, ListOptions options) {
  Lister lister(image, options);
  if (const std::optional<ListStatus> failed = lister.read_header()) return *failed;
  return lister.list(listing);
}

ListStatus list_image(std::span<const unsigned char> image, std::string& listing,
                      ListOptions options) {
  // The image is read where it lies, not copied through a source.
  std::unique_ptr<Workspace> work(new (std::nothrow) Workspace);
  if (!work) return ListStatus::kOutOfMemory;
  open_memory(work->in, image);
  if (const std::optional<ListStatus> failed = check(work->in)) return *failed;
  StringSink sink(listing);
  return list_rest(*work, sink, options);
}

}  // namespace pelmora
