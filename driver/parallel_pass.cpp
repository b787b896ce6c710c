#include "driver/parallel_pass.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "image/reader.h"
#include "listing/renderer.h"

namespace pelmora {
namespace {

// A batch holds entries back to back: a record's 3 + N bytes as read, then the
// kStaleTail bytes that follow them in record_buffer at that moment. The
// renderer reads nothing past position N+9, so a worker that lays an entry
// into its own buffer sees every byte that the single-threaded pass would see.
constexpr std::size_t kStaleTail = 8;
constexpr std::size_t kBatchInput = 32 * 1024;
constexpr std::size_t kBatchOutput = 192 * 1024;
constexpr std::size_t kMaxWorkers = 4;
constexpr std::size_t kMaxBatches = 2 * kMaxWorkers + 2;

struct Batch {
  std::size_t input_used = 0;
  std::size_t records = 0;
  std::size_t output_bound = 0;  // the most its lines can take, line ends included
  std::size_t output_used = 0;
  bool rendered = false;                              // guarded by Pipeline::lock while workers run
  std::array<unsigned char, kBatchInput + 16> input;  // slack for whole-chunk copies
  std::array<char, kBatchOutput + kCopySlack> output;
};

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

bool fits(const Batch& batch, std::size_t body_length) {
  return batch.input_used + kRecordHeadSize + body_length + kStaleTail <= kBatchInput &&
         batch.output_bound + line_text_bound(body_length) + 2 <= kBatchOutput;
}

// Appends the record at record, whose 3 + N bytes are also at the start of
// record_buffer, and the kStaleTail bytes after them in record_buffer.
// Sixteen bytes at a time: the copy may read up to 15 bytes past the record
// and write past the entry into the batch's slack.
void add_entry(Batch& batch, const unsigned char* record, const LineRecord& record_buffer) {
  const std::size_t body_length = record[kBodyLength];
  const std::size_t size = kRecordHeadSize + body_length;
  static_assert(kRecordHeadSize + 255 + kStaleTail + 15 <= kRecordBufferSize);
  unsigned char* to = batch.input.data() + batch.input_used;
  for (std::size_t at = 0; at < size; at += 16) std::memcpy(to + at, record + at, 16);
  std::memcpy(to + size, record_buffer.data() + size, kStaleTail);
  batch.input_used += size + kStaleTail;
  batch.output_bound += line_text_bound(body_length) + 2;
  ++batch.records;
}

void render_batch(Batch& batch) {
  LineRecord record{};
  const unsigned char* entry = batch.input.data();
  char* out = batch.output.data();
  for (std::size_t i = 0; i < batch.records; ++i) {
    const std::size_t size = kRecordHeadSize + entry[kBodyLength] + kStaleTail;
    for (std::size_t at = 0; at < size; at += 16) std::memcpy(record.data() + at, entry + at, 16);
    out = render_line(record, out);
    *out++ = '\r';
    *out++ = '\n';
    entry += size;
  }
  batch.output_used = static_cast<std::size_t>(out - batch.output.data());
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
  Pipeline pipeline;
  pipeline.ring = std::min<std::size_t>(2 * std::max(plan.workers, 1u) + 2, kMaxBatches);
  bool threaded = false;
  bool threads_refused = plan.workers == 0;

  // Hands a full batch on: to the workers once they run, else renders and
  // writes it here and now.
  auto submit = [&](Batch& batch) {
    if (!threaded && !threads_refused && pipeline.submitted >= plan.batches_before_workers) {
      threaded = start_threads(pipeline, plan.workers, listing);
      threads_refused = !threaded;
    }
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
  // The next batch to fill, once the writer is done with it.
  auto next_batch = [&]() -> Batch& {
    std::unique_lock<std::mutex> hold(pipeline.lock);
    pipeline.freed.wait(hold,
                        [&] { return pipeline.submitted - pipeline.written < pipeline.ring; });
    Batch& batch = batches[pipeline.submitted % pipeline.ring];
    batch.input_used = batch.records = batch.output_bound = batch.output_used = 0;
    return batch;
  };

  Batch* batch = &next_batch();
  while (!pipeline.write_failed.load(std::memory_order_relaxed)) {
    // The record as read_record would store it, but taken straight from the
    // source's buffer where it lies whole there with room for the 16-byte copies.
    const unsigned char* record = in.next;
    if (static_cast<std::size_t>(in.end - in.next) >= kRecordHeadSize + 255 + 16) {
      const std::size_t size = kRecordHeadSize + record[kBodyLength];
      copy_exactly(record_buffer.data(), record, size);
      in.next += size;
    } else if (read_record(in, record_buffer) == 0) {
      record = record_buffer.data();
    } else {
      break;
    }
    if (!fits(*batch, record[kBodyLength])) {
      submit(*batch);
      batch = &next_batch();
    }
    add_entry(*batch, record, record_buffer);
  }
  if (batch->records > 0) submit(*batch);
  if (threaded) stop_threads(pipeline);
  return pipeline.lines;
}

}  // namespace pelmora
