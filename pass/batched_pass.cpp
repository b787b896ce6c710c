#include "pass/batched_pass.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "image/framing.h"
#include "image/reader.h"
#include "image/record_buffer.h"
#include "listing/render_records.h"
#include "pass/ordered_pipeline.h"
#include "pass/stretch_marks.h"

namespace pelmora {
namespace {

// Past eight render threads the single reading thread sets the pace: more
// would only wait.
constexpr unsigned kMaxHelpers = 8;

// What one read into a batch asks for at most: the bytes past its last
// whole record, a read's and a record begun before it, fit into the byte
// source's window when they are put back.
constexpr std::size_t kMostReadAtOnce = kInputBufferSize - kLongestRecord;

// A range that salvage skipped, told in its place among the anomalies.
struct SkippedRange {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;  // listed before it
  std::optional<unsigned> last_line;
  bool goes_on = false;
  // Where it falls among its batch's records, which lie back to back.
  std::size_t records = 0;  // of the batch, before it
};

// A batch of damaged records holds many skipped ranges, not one batch
// each: a small batch costs its threads more in handing it on than in
// listing it. At most this many, and from its first record to its last no
// more image bytes than this, so that an offset from its first record
// fits in a note.
constexpr std::size_t kMostRangesInBatch = 1024;
constexpr std::uint64_t kWidestBatch = std::uint64_t{1} << 30;

struct Batch {
  LineRecord start;  // record_buffer before the first record (rendering moves it on)
  // Salvage keeps a batch's records back to back, as they stand in the
  // image, and the ranges skipped among them, in order.
  std::vector<SkippedRange> skipped;
  std::size_t input_used = 0;
  std::size_t records = 0;
  std::size_t output_used = 0;
  std::uint64_t image_offset = 0;  // of the first record
  std::uint64_t first_line = 0;    // the listing's line of the first record, from 0
  LastOfEachSize last;             // of the records framed into it
  // What its records hold besides their text, as looked for.
  StretchFindings findings;
  std::unique_ptr<unsigned char[]> input;
  std::unique_ptr<char[]> output;

  // The buffers, had before any helper starts: a helper never allocates
  // but where a batch finds more anomalies than these hold. All of them or
  // none: a slot without its output is given up.
  void get_buffers(std::size_t input_bytes, std::size_t records, std::size_t output_bytes,
                   const Looking& looking) {
    std::unique_ptr<unsigned char[]> new_input(new unsigned char[input_bytes]);
    StretchFindings room;
    room.make_room(looking, input_bytes, records);
    if (looking.salvage) skipped.reserve(16);
    output.reset(new char[output_bytes]);
    input = std::move(new_input);
    findings = std::move(room);
  }
};

// Batches in flight: enough for every thread to go on working for a few
// milliseconds while one thread is held up (where other work shares the
// CPUs, or a virtual machine's CPU is stopped), as batches leave in order.
std::size_t slots_for(unsigned helpers) { return helpers == 0 ? 1 : 8 * (helpers + 1) + 2; }

// Gives slots their buffers for `helpers` helpers, here on the caller's
// thread before any helper starts, and returns how many helpers the
// buffers had can keep busy: memory that cannot be had means fewer helpers
// (or none), never a failed listing, and a helper never allocates.
unsigned give_slots_buffers(std::vector<Batch>& slots, unsigned helpers, std::size_t input_bytes,
                            std::size_t records, std::size_t output_bytes, const Looking& looking) {
  try {
    slots.reserve(slots_for(helpers));
    while (slots.size() < slots_for(helpers)) {
      slots.emplace_back().get_buffers(input_bytes, records, output_bytes, looking);
    }
  } catch (const std::bad_alloc&) {
    if (slots.size() > 1 && !slots.back().output) slots.pop_back();
  }
  while (helpers > 0 && slots.size() < slots_for(helpers)) --helpers;
  slots.resize(slots_for(helpers));  // what is left over goes back, for the threads' stacks
  return helpers;
}

}  // namespace

BatchPlan plan_for_cpus(unsigned cpus, ItemKinds gathered_items) {
  BatchPlan plan;
  plan.helpers = cpus > 1 ? std::min(cpus - 1, kMaxHelpers) : 0;
  if (!gathered_items.empty() &&
      items_within(plan.batch_bytes, gathered_items) == plan.batch_bytes) {
    // The same half MiB before any helper starts.
    plan.batch_bytes /= 4;
    plan.batches_before_helpers *= 4;
  }
  return plan;
}

std::optional<std::size_t> batched_pass(ByteSource& in, LineRecord& record_buffer,
                                        ListingStream& listing, const BatchPlan& plan,
                                        const Looking& looking, AnomalyCollector& collector,
                                        SalvageFramer* salvage) {
  const std::size_t batch_bytes = std::max(plan.batch_bytes, kLongestRecord);
  const std::size_t batch_records = records_within_six_per_byte(batch_bytes);
  const std::size_t output_room = records_text_bound(batch_bytes, batch_records) + kCopySlack;
  unsigned helpers = std::min(plan.helpers, kMaxHelpers);
  std::vector<Batch> slots;
  try {
    slots.resize(1);
    slots[0].get_buffers(batch_bytes, batch_records, output_room, looking);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // no room for even one batch
  }

  bool input_ended = false;
  bool any_record = false;  // before the batch being filled
  std::uint64_t filled_lines = 0;
  std::size_t lines = 0;
  SkippedRange skipping;  // the range salvage is skipping, from its first piece on
  // Copies the first bytes of ready, records records, into the batch.
  auto take = [&](Batch& batch, std::span<const unsigned char> ready, std::size_t bytes,
                  std::size_t records) {
    if (batch.records == 0) batch.image_offset = in.offset();
    std::copy_n(ready.data(), bytes, batch.input.get() + batch.input_used);
    in.consume(bytes);
    batch.input_used += bytes;
    batch.records += records;
  };
  // The same, as salvage frames them: whole records, and the ranges
  // skipped between them, a batch ending where one begins after records.
  auto salvage_into = [&](Batch& batch) {
    for (;;) {
      const std::span<const unsigned char> ready = in.fill_at_least(kSalvageLookahead);
      const SalvageStep step =
          salvage->next(ready, ready.size() < kSalvageLookahead, batch_records - batch.records,
                        batch_bytes - batch.input_used);
      switch (step.kind) {
        case SalvageKind::kRecords:
          take(batch, ready, step.bytes, step.records);
          continue;
        case SalvageKind::kSkipped:
          if (step.range_begins) {
            skipping = {in.offset(), 0, filled_lines + batch.records, salvage->last_line(), false};
          }
          in.consume(step.bytes);
          if (!step.range_ends) continue;
          skipping.bytes = step.range_bytes;
          skipping.goes_on = step.goes_on;
          skipping.records = batch.records;
          batch.skipped.push_back(skipping);
          if (batch.skipped.size() == kMostRangesInBatch ||
              (batch.records > 0 && in.offset() - batch.image_offset > kWidestBatch))
            return;
          continue;
        case SalvageKind::kFull:
          return;
        default:  // the end, or the last record cut short
          input_ended = true;
          return;
      }
    }
  };
  // Gathers the next whole records as they stand in the image, and moves
  // record_buffer past them.
  auto fill = [&](Batch& batch) {
    if (input_ended) return false;
    batch.start = record_buffer;
    batch.input_used = batch.records = 0;
    batch.image_offset = in.offset();
    batch.first_line = filled_lines;
    batch.skipped.clear();
    batch.last.clear();
    // record_buffer begins with the last record's line number.
    batch.findings.previous_line.reset();
    if (any_record)
      batch.findings.previous_line = record_buffer[kLineHigh] * 256u + record_buffer[kLineLow];
    if (salvage != nullptr) {
      salvage_into(batch);
    } else {
      // The image is read straight into the batch and framed there; the
      // bytes past its last whole record go back for the next batch, or
      // for the check of a record cut short at the end.
      unsigned char* const input = batch.input.get();
      std::size_t received = 0;
      while (batch.records < batch_records &&
             (batch.records == 0 || batch_bytes - received >= kLongestRecord)) {
        const std::size_t got = in.read_into(
            std::span(input + received, std::min(batch_bytes - received, kMostReadAtOnce)));
        if (got == 0) {
          input_ended = true;
          break;
        }
        received += got;
        const std::size_t base = batch.input_used;
        const Framed framed = frame_records(
            std::span(input + base, received - base), batch_records - batch.records,
            [&](std::size_t at, std::size_t size) { batch.last.note(base + at, size); });
        batch.input_used += framed.bytes;
        batch.records += framed.records;
      }
      in.put_back(std::span(input + batch.input_used, received - batch.input_used));
    }
    // A batch of skipped ranges alone tells them in their place.
    if (batch.records == 0) return !batch.skipped.empty();
    const std::span<const unsigned char> taken(batch.input.get(), batch.input_used);
    if (salvage != nullptr) {
      advance_record_buffer(record_buffer, taken);
    } else {
      batch.last.advance(record_buffer, taken);
    }
    any_record = true;
    filled_lines += batch.records;
    return true;
  };
  auto work = [&](Batch& batch) {
    const std::span<const unsigned char> input(batch.input.get(), batch.input_used);
    char* const out = batch.output.get();
    // Listing offsets count from the batch's start until it is drained.
    const Rendered rendered = with_stretch_marks(looking, [&]<Findings kFindings, bool kGather>() {
      StretchMarks<kFindings, kGather> marks(batch.findings, looking.items);
      marks.begin_stretch(input, batch.image_offset, out, 0);
      Rendered stretch{out, {}};
      // The records up to the next range, or to the end.
      auto render_up_to = [&](std::size_t records) {
        const std::size_t count = records - stretch.taken.records;
        if (count == 0) return;
        const std::span<const unsigned char> rest = input.subspan(stretch.taken.bytes);
        const Rendered part =
            looking.write_text
                ? render_records_marked<false, true>(batch.start, rest, count, stretch.end, marks)
                : render_records_marked<false, false>(batch.start, rest, count, stretch.end, marks);
        stretch.end = part.end;
        stretch.taken.records += part.taken.records;
        stretch.taken.bytes += part.taken.bytes;
      };
      for (const SkippedRange& range : batch.skipped) {
        render_up_to(range.records);
        batch.findings.notes.push_back({0, static_cast<std::uint32_t>(range.records), 0,
                                        static_cast<std::uint16_t>(batch.findings.skipped.size()),
                                        Found::kSkipped});
        batch.findings.skipped.push_back(AnomalyCollector::skipped_anomaly(
            range.offset, range.bytes, range.lines, range.last_line, range.goes_on));
        if (range.goes_on)
          marks.move_to(input.subspan(stretch.taken.bytes), range.offset + range.bytes);
      }
      render_up_to(batch.records);
      marks.end_stretch(stretch.taken);
      return stretch;
    });
    batch.output_used = static_cast<std::size_t>(rendered.end - out);
    // The anomalies' text is written here, each batch's at once.
    if (looking.format) format_notes(batch.findings, looking, batch.image_offset, batch.first_line);
    if (looking.digest) digest_lines(batch.findings, looking);
  };
  auto drain = [&](Batch& batch) {
    const std::uint64_t listing_offset = listing.offset();
    listing.write_block(batch.output.get(), batch.output_used);
    if (listing.failed()) return false;
    hand_over(batch.findings, collector, looking, batch.image_offset, batch.first_line,
              listing_offset);
    lines += batch.records;
    return true;
  };
  // The caller lists the first batches alone, in one slot: a small image is
  // done before any more memory or a thread is had.
  bool stopped = false;
  const std::size_t alone = helpers == 0 ? SIZE_MAX : plan.batches_before_helpers;
  for (std::size_t batches = 0; !stopped && batches < alone && fill(slots[0]); ++batches) {
    work(slots[0]);
    stopped = !drain(slots[0]);
  }
  if (!stopped && !input_ended) {
    helpers = give_slots_buffers(slots, helpers, batch_bytes, batch_records, output_room, looking);
    run_ordered_pipeline(std::span(slots), helpers, fill, work, drain);
  }
  return lines;
}

}  // namespace pelmora
