// One listing from start to end: the header, the preamble, the records
// through one of the two passes, the record cut short at the end, the last
// flush, what was found, and the status. Every way into the library (its
// public calls, and the fuzzer, the tests and the benchmark, which choose
// the pass themselves) goes through here.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "image/byte_source.h"
#include "image/format.h"
#include "listing/listing_stream.h"
#include "pass/anomaly_collector.h"
#include "pass/batched_pass.h"
#include "pass/stretch_marks.h"
#include "pelmora/pelmora.h"

namespace pelmora {

// Which pass lists the records.
struct PassChoice {
  bool batched = false;
  BatchPlan plan;  // for the batched pass
};

// The pass that options ask for: the batched pass where helper threads may
// run, else the single pass.
PassChoice choose_pass(const ListOptions& options);

// What options ask a listing to look for.
Looking looking_for(const ListOptions& options);

// list_image over an image in memory, read where it lies, into any sink.
ListStatus list_in_place(std::span<const unsigned char> image, Sink& listing,
                         const ListOptions& options);

// The state of one listing, about 200 KiB: allocate it on the heap.
class ListingJob {
 public:
  // A new job, or null if memory for it cannot be had.
  static std::unique_ptr<ListingJob> create();

  // Reads through source, or from bytes in memory; either must outlive the job.
  void open(Source& source) { in_.open(source); }
  void open(std::span<const unsigned char> bytes) { in_.open(bytes); }

  // Reads and checks the header: kHeaderPassed, or why not (kIllegalHeader,
  // kReadFailed or kOutOfMemory).
  ListStatus read_header();

  // Lists the preamble and the records into sink and flushes it, telling
  // looking.observer (if any) of each run of lines and each anomaly, and
  // filling looking.report (if any). A std::bad_alloc, from here or from
  // the source, the sink or the observer, gives kOutOfMemory; other
  // exceptions pass. REQUIRES: read_header() has passed. Called once.
  ListStatus list(Sink& sink, const PassChoice& pass, const Looking& looking = {});

  // After list(): the lines written, and record_buffer as the pass left it.
  std::size_t lines() const { return lines_; }
  const LineRecord& record_buffer() const { return record_buffer_; }

 private:
  ListingJob() = default;
  ListStatus list_records(Sink& sink, const PassChoice& pass, const Looking& looking,
                          AnomalyCollector& collector);
  // How a failed read ends the listing: the source's misuse, or its failure.
  ListStatus read_failure() const {
    return in_.misused() ? ListStatus::kMisuse : ListStatus::kReadFailed;
  }

  ByteSource in_;
  LineRecord record_buffer_{};
  ListingStream listing_;
  std::size_t lines_ = 0;
};

}  // namespace pelmora
