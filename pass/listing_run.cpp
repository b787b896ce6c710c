/*
 * Runs one listing and picks the render loop that suits who is watching. An observer of items
 * forces the single pass; otherwise the number of helpers decides. After read_header has passed,
 * list makes one watch for anomalies, which the pass and the check of the leftover bytes both
 * report to. What to look for is a template argument of the single pass's marks, so list_records
 * branches once per listing, not at each record.
 */
#include "pass/listing_run.h"

#include <new>

#include "image/reader.h"
#include "pass/anomaly_marks.h"
#include "pass/observer_marks.h"
#include "pass/single_pass.h"

namespace pelmora {

PassChoice choose_pass(const ListOptions& options) {
  PassChoice choice;
  // Items and lines go to an observer in listing order from one thread.
  if (options.observer != nullptr && options.observer->wants_items()) return choice;
  const unsigned cpus =
      options.threads == ListOptions::kAutoThreads ? usable_cpus() : options.threads + 1;
  choice.plan = plan_for_cpus(cpus);
  choice.batched = choice.plan.helpers > 0;
  return choice;
}

Looking looking_for(const ListOptions& options) {
  Looking looking;
  looking.report = options.report;
  looking.observer = options.observer;
  looking.max_anomalies = options.max_anomalies;
  // Any observer switches watching on, whether or not it wants items; damage_only alone switches
  // on nothing.
  if (options.report != nullptr || options.observer != nullptr)
    looking.watching = options.damage_only ? Watching::kDamage : Watching::kAll;
  return looking;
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
    // An empty result means the header passed, so the optional tests true on failure.
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return ListStatus::kOutOfMemory;
  }
}

namespace {

// The marks for an observer that takes a run of records at a time.
RunObserverMarks run_marks(ListObserver& observer) {
  // RunObserverMarks fills its arrays without a bounds check, so they are sized by the single
  // pass's own run limits; smaller ones could be overrun.
  return RunObserverMarks(observer, single_pass_detail::kRunBytes, single_pass_detail::kRunRecords);
}

// The single pass, with the marks that what is looked for needs.
template <Watching kWatching>
std::size_t single_pass_watched(ByteSource& in, LineRecord& record_buffer, ListingStream& listing,
                                ListObserver* items, AnomalyWatch& watch) {
  SinglePassAnomalyMarks<kWatching> anomalies(watch);
  // Without an observer of items there may still be one for anomalies, which is reached through
  // watch.
  if (items == nullptr) return single_pass_marked(in, record_buffer, listing, anomalies);
  if (items->wants_runs()) {
    RunObserverMarks observed = run_marks(*items);
    return single_pass_marked(
        in, record_buffer, listing,
        BothMarks<RunObserverMarks, SinglePassAnomalyMarks<kWatching>>{observed, anomalies});
  }
  ObserverMarks observed(*items);
  return single_pass_marked(
      in, record_buffer, listing,
      BothMarks<ObserverMarks, SinglePassAnomalyMarks<kWatching>>{observed, anomalies});
}

}  // namespace

ListStatus ListingRun::list(Sink& sink, const PassChoice& pass, const Looking& looking) {
  ListStatus status;
  try {
    AnomalyWatch watch(looking.watching, looking.report, looking.observer, looking.max_anomalies);
    status = list_records(sink, pass, looking, watch);
  } catch (const std::bad_alloc&) {
    status = ListStatus::kOutOfMemory;
  }
  if (looking.report != nullptr) {
    looking.report->status = status;
    looking.report->records = lines_;
  }
  return status;
}

ListStatus ListingRun::list_records(Sink& sink, const PassChoice& pass, const Looking& looking,
                                    AnomalyWatch& watch) {
  listing_.open(sink);
  if (skip_preamble(in_) < 0) {
    if (in_.read_failed()) return ListStatus::kReadFailed;
    watch.ended_in_preamble(in_.offset());
    return ListStatus::kEndedInPreamble;
  }
  // Decided again here, not taken from pass, because a caller may build its own PassChoice: with
  // an observer of items, batched = true is ignored. An observer that wants runs but not items
  // counts as none here.
  ListObserver* const items =
      looking.observer != nullptr && looking.observer->wants_items() ? looking.observer : nullptr;
  std::optional<std::size_t> batched;
  if (items == nullptr && pass.batched) {
    batched = batched_pass(in_, record_buffer_, listing_, pass.plan,
                           looking.watching == Watching::kNothing ? nullptr : &watch);
  }
  if (batched) {
    lines_ = *batched;
  } else if (looking.watching == Watching::kAll) {
    lines_ = single_pass_watched<Watching::kAll>(in_, record_buffer_, listing_, items, watch);
  } else if (looking.watching == Watching::kDamage) {
    lines_ = single_pass_watched<Watching::kDamage>(in_, record_buffer_, listing_, items, watch);
  } else if (items != nullptr && items->wants_runs()) {
    // looking_for never pairs an observer with kNothing, so this branch and the next serve a
    // Looking filled in by hand.
    lines_ = single_pass_marked(in_, record_buffer_, listing_, run_marks(*items));
  } else if (items != nullptr) {
    lines_ = single_pass_marked(in_, record_buffer_, listing_, ObserverMarks(*items));
  } else {
    lines_ = single_pass(in_, record_buffer_, listing_);
  }
  if (!listing_.failed()) {
    // What is left is a record cut short, or nothing: read as a record, it
    // leaves its bytes in record_buffer.
    const std::span<const unsigned char> rest = in_.fill_at_least(kLongestRecord);
    // An empty rest is no cut record, and after a failed read the bytes left do not show where the
    // image ends.
    if (!rest.empty() && !in_.read_failed()) watch.cut_short(in_.offset(), rest);
    read_record(in_, record_buffer_);
  }
  // Every line listed reaches the sink before the status says how it ended.
  if (!listing_.flush()) return ListStatus::kWriteFailed;
  if (in_.read_failed()) return ListStatus::kReadFailed;
  // Reached only when output and input both held up: a write failure outranks a read failure, and
  // either one skips finish.
  watch.finish();
  return ListStatus::kCompleted;
}

}  // namespace pelmora
