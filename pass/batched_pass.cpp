#include "pass/batched_pass.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "image/framing.h"
#include "image/reader.h"
#include "image/record_buffer.h"
#include "listing/render_run.h"
#include "pass/ordered_pipeline.h"
#include "pass/single_pass.h"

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
  std::unique_ptr<unsigned char[]> input;
  std::unique_ptr<char[]> output;
};

std::size_t slots_for(unsigned helpers) { return helpers == 0 ? 1 : 2 * (helpers + 1) + 2; }

// Gives slots their buffers for `helpers` helpers, here on the caller's
// thread before any helper starts, and returns how many helpers the
// buffers had can keep busy: memory that cannot be had means fewer helpers
// (or none), never a failed listing, and a helper never allocates.
unsigned give_slots_buffers(std::vector<Batch>& slots, unsigned helpers, std::size_t input_bytes,
                            std::size_t output_bytes) {
  try {
    slots.reserve(slots_for(helpers));
    while (slots.size() < slots_for(helpers)) {
      Batch& batch = slots.emplace_back();
      batch.input.reset(new unsigned char[input_bytes]);
      batch.output.reset(new char[output_bytes]);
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

std::size_t batched_pass(ByteSource& in, LineRecord& record_buffer, ListingStream& listing,
                         const BatchPlan& plan) {
  const std::size_t batch_bytes = std::max(plan.batch_bytes, kLongestRecord);
  const std::size_t batch_records = records_within_six_per_byte(batch_bytes);
  const std::size_t output_room = run_text_bound(batch_bytes, batch_records) + kCopySlack;
  unsigned helpers = std::min(plan.helpers, kMaxHelpers);
  std::vector<Batch> slots;
  try {
    slots.resize(1);
    slots[0].input.reset(new unsigned char[batch_bytes]);
    slots[0].output.reset(new char[output_room]);
  } catch (const std::bad_alloc&) {
    // No room for even one batch: the same listing without any.
    return single_pass(in, record_buffer, listing);
  }

  bool input_ended = false;
  std::size_t lines = 0;
  // Gathers the next whole records as they stand in the image, and moves
  // record_buffer past them.
  auto fill = [&](Batch& batch) {
    if (input_ended) return false;
    batch.start = record_buffer;
    batch.input_used = batch.records = 0;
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
    return true;
  };
  auto work = [&](Batch& batch) {
    const Rendered run = render_run(batch.start, std::span(batch.input.get(), batch.input_used),
                                    batch.records, batch.output.get());
    batch.output_used = static_cast<std::size_t>(run.end - batch.output.get());
  };
  auto drain = [&](Batch& batch) {
    listing.write_block(batch.output.get(), batch.output_used);
    if (listing.failed()) return false;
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
    helpers = give_slots_buffers(slots, helpers, batch_bytes, output_room);
    run_ordered_pipeline(std::span(slots), PipelinePlan{helpers, 0}, fill, work, drain);
  }

  // What is left is a record cut short (or nothing): read it as the single
  // pass does, which leaves its bytes in record_buffer.
  if (!listing.failed()) read_record(in, record_buffer);
  return lines;
}

}  // namespace pelmora
