#include "pass/listing_run.h"

#include <new>

#include "image/reader.h"
#include "pass/observer_marks.h"
#include "pass/single_pass.h"
#include "pass/usable_cpus.h"

namespace pelmora {

PassChoice choose_pass(const ListOptions& options) {
  PassChoice choice;
  // Observer calls come in listing order from one thread: the single pass.
  if (options.observer != nullptr) return choice;
  const unsigned cpus =
      options.threads == ListOptions::kAutoThreads ? usable_cpus() : options.threads + 1;
  choice.plan = plan_for_cpus(cpus);
  choice.batched = choice.plan.helpers > 0;
  return choice;
}

std::unique_ptr<ListingRun> ListingRun::create() {
  return std::unique_ptr<ListingRun>(new (std::nothrow) ListingRun);
}

std::optional<ListStatus> ListingRun::read_header() {
  try {
    const bool marks_in_place = check_header(in_);
    // A read error counts even where the bytes it hid are not examined.
    if (in_.read_failed()) return ListStatus::kReadFailed;
    if (!marks_in_place) return ListStatus::kIllegalHeader;
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return ListStatus::kOutOfMemory;
  }
}

ListStatus ListingRun::list(Sink& sink, const PassChoice& pass, ListObserver* observer) {
  try {
    listing_.open(sink);
    if (skip_preamble(in_) < 0)
      return in_.read_failed() ? ListStatus::kReadFailed : ListStatus::kEndedInPreamble;
    if (observer != nullptr) {
      lines_ = single_pass_marked(in_, record_buffer_, listing_, ObserverMarks(*observer));
    } else if (pass.batched) {
      lines_ = batched_pass(in_, record_buffer_, listing_, pass.plan);
    } else {
      lines_ = single_pass(in_, record_buffer_, listing_);
    }
    // Every line listed reaches the sink before the status says how it ended.
    if (!listing_.flush()) return ListStatus::kWriteFailed;
    return in_.read_failed() ? ListStatus::kReadFailed : ListStatus::kCompleted;
  } catch (const std::bad_alloc&) {
    return ListStatus::kOutOfMemory;
  }
}

}  // namespace pelmora
