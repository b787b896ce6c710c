// The batched pass: the same listing as the single pass, rendered on several
// threads. Whole records are gathered into batches in order, each with the
// record buffer as the single pass would hold it before its first record;
// batches are rendered at once on several threads and written in order.
#pragma once

#include <cstddef>
#include <optional>

#include "image/byte_source.h"
#include "image/format.h"
#include "image/salvage.h"
#include "listing/listing_stream.h"
#include "pass/anomaly_collector.h"
#include "pass/stretch_marks.h"

namespace pelmora {

struct BatchPlan {
  unsigned helpers = 0;                    // render threads besides the caller's
  std::size_t batches_before_helpers = 8;  // batches the caller lists alone before any starts
  std::size_t batch_bytes = 64 * 1024;     // image bytes per batch: kLongestRecord up
};

// The plan for a machine with this many usable CPUs: a thread for each CPU
// past the first, eight at most, none on one. Helpers start once the caller
// has filled batches_before_helpers batches, so an image below half a MiB
// (eight batches of 64 KiB) is done before any starts. Where items of these
// kinds are gathered for an observer and a batch may hold as many as bytes
// (items_within), batches are a quarter of that, and four times as many are
// listed first; where it holds a third of that at most, they stay whole.
BatchPlan plan_for_cpus(unsigned cpus, ItemKinds gathered_items = {});

// Reads records until the input ends and writes each as one listing line,
// byte for byte as single_pass does, leaving record_buffer as it does, and
// returns how many lines were written. Stops early once a write has failed.
// Looks for what `looking` asks, and hands each batch's lines and anomalies
// to looking.observer and the collector in listing order. Leaves the
// record cut short at the end, if any, unread. Memory stays bounded: a few
// batch buffers, owned by this call and had before any helper starts;
// memory that cannot be had means fewer helpers, or none, and where there
// is no room for even one batch it returns std::nullopt at once, having
// read nothing, for the single pass to list the image.
// REQUIRES: the header and the preamble have been consumed.
// With salvage, records are framed by it, and each range it skips is told
// to the collector in its place.
std::optional<std::size_t> batched_pass(ByteSource& in, LineRecord& record_buffer,
                                        ListingStream& listing, const BatchPlan& plan,
                                        const Looking& looking, AnomalyCollector& collector,
                                        SalvageFramer* salvage = nullptr);

}  // namespace pelmora
