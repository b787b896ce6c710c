#include "pass_helpers.h"

#include <gtest/gtest.h>

#include <memory>

#include "pass/listing_run.h"

namespace pelmora::test {
namespace {

template <typename Input>
Passed run_pass(Input& image, const PassChoice& pass) {
  Passed out;
  const std::unique_ptr<ListingRun> run = ListingRun::create();
  run->open(image);
  EXPECT_EQ(run->read_header(), std::nullopt);
  StringSink sink(out.text);
  const ListStatus status = run->list(sink, pass);
  EXPECT_TRUE(status == ListStatus::kCompleted || status == ListStatus::kReadFailed)
      << to_string(status);
  out.lines = run->lines();
  out.record_buffer = run->record_buffer();
  out.read_failed = status == ListStatus::kReadFailed;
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
