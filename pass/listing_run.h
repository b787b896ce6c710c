// One listing from start to end: the header, the preamble, the records
// through one of the two passes, the record cut short at the end, the last
// flush, what was found, and the status. Every way into the library (its
// public calls, and the fuzzer, the tests and the benchmark, which choose
// the pass themselves) goes through here.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "image/byte_source.h"
#include "image/format.h"
#include "listing/listing_stream.h"
#include "pass/anomaly_watch.h"
#include "pass/batched_pass.h"
#include "pelmora/pelmora.h"

namespace pelmora {

// Which pass lists the records.
struct PassChoice {
  bool batched = false;
  BatchPlan plan;  // for the batched pass
};

// The pass that options ask for: the batched pass where helper threads may
// run, the single pass with an observer of items or without helpers.
PassChoice choose_pass(const ListOptions& options);

// What a listing looks for besides its text, and where it goes: the
// report (if any) and the observer (if any) that options name.
struct Looking {
  Watching watching = Watching::kNothing;
  ImageReport* report = nullptr;
  ListObserver* observer = nullptr;
  std::size_t max_anomalies = kAllAnomalies;
};
Looking looking_for(const ListOptions& options);

// The state of one listing, about 200 KiB: allocate it on the heap.
class ListingRun {
 public:
  // A new run, or null if memory for it cannot be had.
  static std::unique_ptr<ListingRun> create();

  // Reads through source, or from bytes in memory; either must outlive the run.
  void open(Source& source) { in_.open(source); }
  void open(std::span<const unsigned char> bytes) { in_.open(bytes); }

  // Reads and checks the header: std::nullopt when it passes, else why not
  // (kIllegalHeader, kReadFailed or kOutOfMemory).
  std::optional<ListStatus> read_header();

  // Lists the preamble and the records into sink and flushes it, telling
  // looking.observer (if any) of each item, line and anomaly, and filling
  // looking.report (if any). A std::bad_alloc, from here or from the
  // source, the sink or the observer, gives kOutOfMemory; other exceptions
  // pass. REQUIRES: read_header() has passed. Called once.
  ListStatus list(Sink& sink, const PassChoice& pass, const Looking& looking = {});

  // After list(): the lines written, and record_buffer as the pass left it.
  std::size_t lines() const { return lines_; }
  const LineRecord& record_buffer() const { return record_buffer_; }

 private:
  ListingRun() = default;
  ListStatus list_records(Sink& sink, const PassChoice& pass, const Looking& looking,
                          AnomalyWatch& watch);

  ByteSource in_;
  LineRecord record_buffer_{};
  ListingStream listing_;
  std::size_t lines_ = 0;
};

}  // namespace pelmora
