/*
 * Turns options into a pass and a set of things to look for, then takes one image from header
 * check to final status. read_header must pass before list, since both move the same input forward
 * and list goes on at the preamble. Whichever pass runs, the steps after it (leftover bytes,
 * flush, status) go on from the input position and the state of the listing stream that it leaves.
 */
#include "pass/listing_job.h"

#include <new>

#include "image/reader.h"
#include "pass/single_pass.h"

namespace pelmora {

PassChoice choose_pass(const ListOptions& options) {
  PassChoice choice;
  // A given count has one added, so threads = 3 plans for 4 cpus and threads = 0 for 1.
  const unsigned cpus =
      options.threads == ListOptions::kAutoThreads ? usable_cpus() : options.threads + 1;
  const Looking looking = looking_for(options);
  choice.plan = plan_for_cpus(cpus, looking.items);
  choice.batched = choice.plan.helpers > 0;
  return choice;
}

Looking looking_for(const ListOptions& options) {
  Looking looking;
  looking.report = options.report;
  looking.observer = options.observer;
  looking.max_anomalies = options.max_anomalies;
  // An observer that takes lines but not anomalies leaves findings at their default, unless there
  // is also a report.
  const bool told = options.observer != nullptr && options.observe_anomalies;
  if (options.report != nullptr || told)
    looking.findings = options.damage_only ? Findings::kDamage : Findings::kAll;
  looking.told_anomalies = told;
  looking.gather = options.observer != nullptr && options.observe_lines;
  looking.salvage = options.salvage;
  looking.write_text = options.write_text;
  looking.format = options.format_anomalies && told;
  // Reads looking.gather, so it must come after the line that sets it.
  looking.digest = options.digest_lines && looking.gather;
  if (looking.gather) looking.items = options.observed_items;
  return looking;
}

std::unique_ptr<ListingJob> ListingJob::create() {
  return std::unique_ptr<ListingJob>(new (std::nothrow) ListingJob);
}

ListStatus ListingJob::read_header() {
  try {
    const bool marks_in_place = check_header(in_);
    // A read error counts even where the bytes it hid are not examined.
    if (in_.read_failed()) return read_failure();
    if (!marks_in_place) return ListStatus::kIllegalHeader;
    return ListStatus::kHeaderPassed;
  } catch (const std::bad_alloc&) {
    return ListStatus::kOutOfMemory;
  }
}

ListStatus ListingJob::list(Sink& sink, const PassChoice& pass, const Looking& looking) {
  ListStatus status;
  try {
    AnomalyCollector collector(looking.findings, looking.report,
                               looking.told_anomalies ? looking.observer : nullptr,
                               looking.max_anomalies, looking.format);
    status = list_records(sink, pass, looking, collector);
  } catch (const std::bad_alloc&) {
    status = ListStatus::kOutOfMemory;
  }
  // Reached after a std::bad_alloc too. lines_ is set only when a pass returns, so a listing that
  // ends before that reports 0 records.
  if (looking.report != nullptr) {
    looking.report->status = status;
    looking.report->records = lines_;
  }
  return status;
}

ListStatus ListingJob::list_records(Sink& sink, const PassChoice& pass, const Looking& looking,
                                    AnomalyCollector& collector) {
  listing_.open(sink);
  if (skip_preamble(in_) < 0) {
    if (in_.read_failed()) return read_failure();
    collector.ended_in_preamble(in_.offset());
    return ListStatus::kEndedInPreamble;
  }
  std::optional<SalvageFramer> salvage;
  if (looking.salvage) salvage.emplace();
  SalvageFramer* const framer = salvage ? &*salvage : nullptr;
  std::optional<std::size_t> batched;
  if (pass.batched)
    batched = batched_pass(in_, record_buffer_, listing_, pass.plan, looking, collector, framer);
  // The single pass also steps in when batched_pass returns no count. A count of 0 is still a
  // count, so an image without records is not listed twice.
  lines_ = batched ? *batched
                   : single_pass_looking(in_, record_buffer_, listing_, looking, collector, framer);
  if (!listing_.failed()) {
    // What is left is a record cut short, or nothing: read as a record, it
    // leaves its bytes in record_buffer.
    const std::span<const unsigned char> rest = in_.fill_at_least(kLongestRecord);
    if (!rest.empty() && !in_.read_failed()) collector.cut_short(in_.offset(), rest);
    read_record(in_, record_buffer_);
  }
  // Every line listed reaches the sink before the status says how it ended.
  if (!listing_.flush()) return ListStatus::kWriteFailed;
  if (in_.read_failed()) return read_failure();
  collector.finish();
  return ListStatus::kCompleted;
}

}  // namespace pelmora
