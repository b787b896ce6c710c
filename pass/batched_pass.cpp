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
#include "listing/render_run.h"
#include "pass/anomaly_marks.h"
#include "pass/ordered_pipeline.h"

namespace pelmora {
namespace {

// Past eight render threads the single reading thread sets the pace: more
// would only wait.
constexpr unsigned kMaxHelpers = 8;

struct Batch {
  LineRecord start;  // record_buffer before the first record (rendering moves it on)
  std::size_t input_used = 0;
  std::size_t records = 0;
  std::size_t output_used = 0;
  std::uint64_t image_offset = 0;         // of the first record
  std::optional<unsigned> previous_line;  // of the whole record before it
  // What its records hold, when watched: by their heads, by their items.
  std::vector<FoundAnomaly> heads_found;
  std::vector<FoundAnomaly> items_found;
  std::vector<FoundAnomaly> merged;
  std::unique_ptr<DefinedLines> defined;  // when watching everything
  std::unique_ptr<unsigned char[]> input;
  std::unique_ptr<char[]> output;

  // The buffers, had before any helper starts: a helper never allocates
  // but where a batch finds more anomalies than these hold.
  void get_buffers(std::size_t input_bytes, std::size_t output_bytes, Watching watching) {
    input.reset(new unsigned char[input_bytes]);
    output.reset(new char[output_bytes]);
    if (watching == Watching::kNothing) return;
    heads_found.reserve(64);
    items_found.reserve(64);
    if (watching == Watching::kAll) defined.reset(new DefinedLines);
  }
};

std::size_t slots_for(unsigned helpers) { return helpers == 0 ? 1 : 2 * (helpers + 1) + 2; }

// Gives slots their buffers for `helpers` helpers, here on the caller's
// thread before any helper starts, and returns how many helpers the
// buffers had can keep busy: memory that cannot be had means fewer helpers
// (or none), never a failed listing, and a helper never allocates.
unsigned give_slots_buffers(std::vector<Batch>& slots, unsigned helpers, std::size_t input_bytes,
                            std::size_t output_bytes, Watching watching) {
  try {
    slots.reserve(slots_for(helpers));
    while (slots.size() < slots_for(helpers)) {
      slots.emplace_back().get_buffers(input_bytes, output_bytes, watching);
    }
  } catch (const std::bad_alloc&) {
    if (slots.size() > 1 && !slots.back().output) slots.pop_back();
  }
  while (helpers > 0 && slots.size() < slots_for(helpers)) --helpers;
  slots.resize(slots_for(helpers));  // what is left over goes back, for the threads' stacks
  return helpers;
}

}  // namespace

BatchPlan plan_for_cpus(unsigned cpus) {
  BatchPlan plan;
  plan.helpers = cpus > 1 ? std::min(cpus - 1, kMaxHelpers) : 0;
  return plan;
}

std::optional<std::size_t> batched_pass(ByteSource& in, LineRecord& record_buffer,
                                        ListingStream& listing, const BatchPlan& plan,
                                        AnomalyWatch* watch) {
  const std::size_t batch_bytes = std::max(plan.batch_bytes, kLongestRecord);
  const std::size_t batch_records = records_within_six_per_byte(batch_bytes);
  const std::size_t output_room = run_text_bound(batch_bytes, batch_records) + kCopySlack;
  const Watching watching = watch != nullptr ? watch->watching() : Watching::kNothing;
  unsigned helpers = std::min(plan.helpers, kMaxHelpers);
  std::vector<Batch> slots;
  try {
    slots.resize(1);
    slots[0].get_buffers(batch_bytes, output_room, watching);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // no room for even one batch
  }

  bool input_ended = false;
  bool any_record = false;  // before the batch being filled
  std::size_t lines = 0;
  // Gathers the next whole records as they stand in the image, and moves
  // record_buffer past them.
  auto fill = [&](Batch& batch) {
    if (input_ended) return false;
    batch.start = record_buffer;
    batch.input_used = batch.records = 0;
    batch.image_offset = in.offset();
    // record_buffer begins with the last record's line number.
    batch.previous_line.reset();
    if (any_record) batch.previous_line = record_buffer[kLineHigh] * 256u + record_buffer[kLineLow];
    for (;;) {
      const std::span<const unsigned char> ready = in.fill_at_least(kLongestRecord);
      const std::size_t room = batch_bytes - batch.input_used;
      const Framed run =
          frame_records(ready.first(std::min(ready.size(), room)), batch_records - batch.records);
      if (run.records == 0) {
        // Either the batch is full, or not one whole record is left.
        input_ended = whole_record_at(ready, 0) == 0;
        break;
      }
      std::copy_n(ready.data(), run.bytes, batch.input.get() + batch.input_used);
      in.consume(run.bytes);
      batch.input_used += run.bytes;
      batch.records += run.records;
    }
    if (batch.records == 0) return false;
    advance_record_buffer(record_buffer, std::span(batch.input.get(), batch.input_used));
    any_record = true;
    return true;
  };
  auto work = [&](Batch& batch) {
    const std::span<const unsigned char> input(batch.input.get(), batch.input_used);
    char* const out = batch.output.get();
    Rendered run{out, {}};
    switch (watching) {
      case Watching::kNothing:
        run = render_run(batch.start, input, batch.records, out);
        break;
      case Watching::kDamage: {
        ItemAnomalyMarks<Watching::kDamage> marks(batch.items_found);
        marks.set_run(input);
        run = render_run_marked(batch.start, input, batch.records, out, marks);
        break;
      }
      case Watching::kAll: {
        ItemAnomalyMarks<Watching::kAll> marks(batch.items_found);
        marks.set_run(input);
        run = render_run_marked(batch.start, input, batch.records, out, marks);
        break;
      }
    }
    if (watching != Watching::kNothing)
      scan_record_heads(input, batch.previous_line, batch.heads_found, batch.defined.get());
    batch.output_used = static_cast<std::size_t>(run.end - out);
  };
  auto drain = [&](Batch& batch) {
    listing.write_block(batch.output.get(), batch.output_used);
    if (listing.failed()) return false;
    if (watch != nullptr) {
      hand_over(*watch, batch.heads_found, batch.items_found, batch.merged, batch.image_offset);
      if (batch.defined) {
        watch->take_defined(*batch.defined);
        batch.defined->reset();
      }
    }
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
    helpers = give_slots_buffers(slots, helpers, batch_bytes, output_room, watching);
    run_ordered_pipeline(std::span(slots), PipelinePlan{helpers, 0}, fill, work, drain);
  }
  return lines;
}

}  // namespace pelmora
