#include "driver/parallel_pass.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "image/reader.h"
#include "listing/renderer.h"

namespace pelmora {
namespace {

// A batch holds records back to back as they stand in the image, and the
// record buffer as the single pass would hold it before the first of them. A
// worker replays the records onto that snapshot, so it renders each from
// exactly the bytes the single pass would render it from, stale ones included.
constexpr std::size_t kBatchInput = 32 * 1024;
constexpr std::size_t kBatchOutput = 192 * 1024;
constexpr std::size_t kMaxWorkers = 4;
constexpr std::size_t kMaxBatches = 2 * kMaxWorkers + 2;
constexpr std::size_t kLongestRecord = kRecordHeadSize + 255;

struct Batch {
  std::size_t input_used = 0;
  std::size_t records = 0;
  std::size_t output_bound = 0;  // the most its lines can take, line ends included
  std::size_t output_used = 0;
  bool rendered = false;  // guarded by Pipeline::lock while workers run
  LineRecord snapshot;
  std::array<unsigned char, kBatchInput> input;
  std::array<char, kBatchOutput + kCopySlack> output;
};

// The records of a batch that still show in the record buffer after it: each
// record overwrites the positions below its size, so only a record longer
// than every later one leaves bytes behind. Sizes fall from bottom to top.
struct Survivors {
  struct Entry {
    std::size_t offset;  // in the batch's input
    std::size_t size;
  };
  std::array<Entry, kLongestRecord + 1> entries;
  std::size_t count = 0;
};

void note_record(Survivors& survivors, std::size_t offset, std::size_t size) {
  while (survivors.count > 0 && survivors.entries[survivors.count - 1].size <= size)
    --survivors.count;
  survivors.entries[survivors.count++] = {offset, size};
}

// Brings record_buffer to where the single pass leaves it after the batch.
void replay_survivors(const Survivors& survivors, const Batch& batch, LineRecord& record_buffer) {
  for (std::size_t i = 0; i < survivors.count; ++i) {
    const Survivors::Entry& entry = survivors.entries[i];
    std::memcpy(record_buffer.data(), batch.input.data() + entry.offset, entry.size);
  }
}

// Batches go round a ring: the reading thread fills them in order, workers
// render them in any order, the writer writes them in order. Counters only
// grow; batch k lives in batches[k % ring].
struct Pipeline {
  std::mutex lock;
  std::condition_variable work_ready;  // a filled batch waits for a worker
  std::condition_variable rendered;    // a batch has been rendered
  std::condition_variable freed;       // a batch has been written
  std::size_t ring = 1;
  std::size_t submitted = 0;  // batches filled and handed on
  std::size_t taken = 0;      // of those, batches whose rendering has begun
  std::size_t written = 0;    // of those, batches written (or dropped after a failed write)
  std::size_t lines = 0;      // records written
  bool stop = false;          // no more batches will come
  std::atomic<bool> write_failed = false;
  std::array<std::thread, kMaxWorkers> workers;
  std::size_t started = 0;  // worker threads running
  std::thread writer;
};

// Static, so that only the pages of the batches in use are ever touched.
std::array<Batch, kMaxBatches> batches;

// The most a record's listing line can take, its line end included.
constexpr std::size_t line_bound(std::size_t body_length) {
  return line_text_bound(body_length) + sizeof kLineEnd;
}

// input_used: the batch's input with the records framed but not yet copied.
bool fits(const Batch& batch, std::size_t input_used, std::size_t body_length,
          std::size_t batch_bytes) {
  return input_used + kRecordHeadSize + body_length <= batch_bytes &&
         batch.output_bound + line_bound(body_length) <= kBatchOutput;
}

void render_batch(Batch& batch) {
  LineRecord record_buffer = batch.snapshot;
  const unsigned char* record = batch.input.data();
  char* out = batch.output.data();
  for (std::size_t i = 0; i < batch.records; ++i) {
    const std::size_t size = kRecordHeadSize + record[kBodyLength];
    copy_exactly(record_buffer.data(), record, size);
    out = render_line(record_buffer, out);
    std::memcpy(out, kLineEnd, sizeof kLineEnd);
    out += sizeof kLineEnd;
    record += size;
  }
  batch.output_used = static_cast<std::size_t>(out - batch.output.data());
  assert(batch.output_used <= batch.output_bound);
}

void write_batch(Pipeline& pipeline, Batch& batch, ListingStream& listing) {
  if (listing.failed) return;
  write_block(listing, batch.output.data(), batch.output_used);
  if (listing.failed) {
    pipeline.write_failed = true;
  } else {
    pipeline.lines += batch.records;
  }
}

void render_in_turn(Pipeline& pipeline) {
  std::unique_lock<std::mutex> hold(pipeline.lock);
  for (;;) {
    pipeline.work_ready.wait(hold,
                             [&] { return pipeline.stop || pipeline.taken < pipeline.submitted; });
    if (pipeline.taken == pipeline.submitted) return;  // stopped, and nothing is left
    Batch& batch = batches[pipeline.taken++ % pipeline.ring];
    hold.unlock();
    render_batch(batch);
    hold.lock();
    batch.rendered = true;
    pipeline.rendered.notify_one();
  }
}

void write_in_order(Pipeline& pipeline, ListingStream& listing) {
  std::unique_lock<std::mutex> hold(pipeline.lock);
  for (;;) {
    pipeline.rendered.wait(hold, [&] {
      return (pipeline.written < pipeline.submitted &&
              batches[pipeline.written % pipeline.ring].rendered) ||
             (pipeline.stop && pipeline.written == pipeline.submitted);
    });
    if (pipeline.written == pipeline.submitted) return;  // stopped, and all is written
    Batch& batch = batches[pipeline.written % pipeline.ring];
    hold.unlock();
    write_batch(pipeline, batch, listing);
    hold.lock();
    ++pipeline.written;
    pipeline.freed.notify_one();
  }
}

// Starts the writer and the workers. Returns false, with nothing started,
// if the writer cannot start; fewer workers than planned are fine.
bool start_threads(Pipeline& pipeline, unsigned workers, ListingStream& listing) {
  try {
    pipeline.writer = std::thread(write_in_order, std::ref(pipeline), std::ref(listing));
  } catch (const std::system_error&) {
    return false;
  }
  const std::size_t wanted = std::min<std::size_t>(workers, kMaxWorkers);
  for (; pipeline.started < wanted; ++pipeline.started) {
    try {
      pipeline.workers[pipeline.started] = std::thread(render_in_turn, std::ref(pipeline));
    } catch (const std::system_error&) {
      break;
    }
  }
  if (pipeline.started == 0) {  // a writer alone would wait for ever
    {
      std::lock_guard<std::mutex> hold(pipeline.lock);
      pipeline.stop = true;
    }
    pipeline.rendered.notify_one();
    pipeline.writer.join();
    pipeline.stop = false;
    return false;
  }
  return true;
}

void stop_threads(Pipeline& pipeline) {
  {
    std::lock_guard<std::mutex> hold(pipeline.lock);
    pipeline.stop = true;
  }
  pipeline.work_ready.notify_all();
  pipeline.rendered.notify_all();
  for (std::size_t i = 0; i < pipeline.started; ++i) pipeline.workers[i].join();
  pipeline.writer.join();
}

}  // namespace

ParallelPlan default_plan() {
  const unsigned cores = std::thread::hardware_concurrency();
  ParallelPlan plan;
  plan.workers = cores > 1 ? std::min<unsigned>(cores - 1, kMaxWorkers) : 0;
  return plan;
}

std::size_t list_records_in_parallel(ByteSource& in, LineRecord& record_buffer,
                                     ListingStream& listing, const ParallelPlan& plan) {
  // Any record fits into an empty batch.
  const std::size_t batch_bytes = std::clamp(plan.batch_bytes, kLongestRecord, kBatchInput);
  Pipeline pipeline;
  pipeline.ring = std::min<std::size_t>(2 * std::max(plan.workers, 1u) + 2, kMaxBatches);
  bool threaded = false;
  bool threads_refused = plan.workers == 0;

  // Hands a full batch on: to the workers once they run, else renders and
  // writes it here and now.
  auto submit = [&](Batch& batch) {
    if (!threaded) {
      render_batch(batch);
      write_batch(pipeline, batch, listing);
      ++pipeline.submitted;
      ++pipeline.taken;
      ++pipeline.written;
      return;
    }
    {
      std::lock_guard<std::mutex> hold(pipeline.lock);
      batch.rendered = false;
      ++pipeline.submitted;
    }
    pipeline.work_ready.notify_one();
  };
  // The next batch to fill, once the writer is done with it; it starts from
  // record_buffer as it stands.
  auto next_batch = [&]() -> Batch& {
    if (!threaded && !threads_refused && pipeline.submitted >= plan.batches_before_workers) {
      threaded = start_threads(pipeline, plan.workers, listing);
      threads_refused = !threaded;
    }
    std::unique_lock<std::mutex> hold(pipeline.lock);
    pipeline.freed.wait(hold,
                        [&] { return pipeline.submitted - pipeline.written < pipeline.ring; });
    // Until the threads start, each batch is written before the next is
    // filled, so one batch serves and no other is touched.
    Batch& batch = batches[threaded ? pipeline.submitted % pipeline.ring : 0];
    batch.input_used = batch.records = batch.output_bound = batch.output_used = 0;
    batch.snapshot = record_buffer;
    return batch;
  };

  Survivors survivors;
  Batch* batch = &next_batch();
  // Frames whole records where they lie in the source's buffer and copies
  // them into the batch in one piece; reading ends at the first record that
  // the input does not hold whole.
  for (;;) {
    if (pipeline.write_failed.load(std::memory_order_relaxed)) break;
    const std::size_t ready = fill_at_least(in, kLongestRecord);
    const unsigned char* const start = in.next;
    const unsigned char* at = start;
    const unsigned char* const end = start + ready;
    bool full = false;
    while (end - at >= static_cast<std::ptrdiff_t>(kRecordHeadSize) &&
           end - at >= static_cast<std::ptrdiff_t>(kRecordHeadSize + at[kBodyLength])) {
      const std::size_t offset = batch->input_used + static_cast<std::size_t>(at - start);
      if (!fits(*batch, offset, at[kBodyLength], batch_bytes)) {
        full = true;
        break;
      }
      const std::size_t size = kRecordHeadSize + at[kBodyLength];
      note_record(survivors, offset, size);
      batch->output_bound += line_bound(at[kBodyLength]);
      ++batch->records;
      at += size;
    }
    const std::size_t taken = static_cast<std::size_t>(at - start);
    std::memcpy(batch->input.data() + batch->input_used, start, taken);
    batch->input_used += taken;
    in.next = at;
    if (!full && taken == 0) break;  // not one whole record left
    if (full) {
      replay_survivors(survivors, *batch, record_buffer);
      survivors.count = 0;
      submit(*batch);
      batch = &next_batch();
    }
  }
  replay_survivors(survivors, *batch, record_buffer);
  if (batch->records > 0) submit(*batch);
  // What is left is a record cut short (or nothing): read it as the single
  // pass does, which leaves its bytes in record_buffer and reports the end.
  if (!pipeline.write_failed.load()) read_record(in, record_buffer);
  if (threaded) stop_threads(pipeline);
  return pipeline.lines;
}

}  // namespace pelmora
