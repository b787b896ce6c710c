/*
 * Drives a ListingJob over an image and gathers its text, status, line count and record buffer
 * into a Passed. The four public functions differ only in their input, bytes or a Source, and in
 * the PassChoice they hand to run_pass.
 */
#include "pass_helpers.h"

#include <gtest/gtest.h>

#include <memory>

#include "pass/listing_job.h"

namespace pelmora::test {
namespace {

template <typename Input>
Passed run_pass(Input& image, const PassChoice& pass) {
  Passed out;
  const std::unique_ptr<ListingJob> job = ListingJob::create();
  job->open(image);
  EXPECT_EQ(job->read_header(), ListStatus::kHeaderPassed);
  StringSink sink(out.text);
  // Only a status outside the three below fails here; a read failure or misuse is left for the
  // caller to judge from the result.
  const ListStatus status = job->list(sink, pass);
  EXPECT_TRUE(status == ListStatus::kCompleted || status == ListStatus::kReadFailed ||
              status == ListStatus::kMisuse)
      << to_string(status);
  out.status = status;
  out.lines = job->lines();
  out.record_buffer = job->record_buffer();
  return out;
}

PassChoice batched_with(const BatchPlan& plan) { return {true, plan}; }

}  // namespace

Passed single(const Bytes& image) {
  const std::span<const unsigned char> bytes(image);
  return run_pass(bytes, {});
}
Passed batched(const Bytes& image, const BatchPlan& plan) {
  const std::span<const unsigned char> bytes(image);
  return run_pass(bytes, batched_with(plan));
}
Passed single(Source& image) { return run_pass(image, {}); }
Passed batched(Source& image, const BatchPlan& plan) { return run_pass(image, batched_with(plan)); }

}  // namespace pelmora::test
