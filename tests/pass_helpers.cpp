#include "pass_helpers.h"

#include <gtest/gtest.h>

#include <memory>

#include "image/reader.h"
#include "listing/listing_stream.h"
#include "pass/single_pass.h"

namespace pelmora::test {
namespace {

template <typename Pass>
Passed run_pass(ByteSource& in, Pass pass) {
  Passed out;
  EXPECT_TRUE(check_header(in));
  EXPECT_EQ(skip_preamble(in), 0);
  StringSink sink(out.text);
  auto listing = std::make_unique<ListingStream>();
  open_output(*listing, sink);
  out.lines = pass(in, out.record_buffer, *listing);
  EXPECT_TRUE(flush_output(*listing));
  out.read_failed = in.read_failed;
  return out;
}

template <typename Pass>
Passed from_memory(const Bytes& image, Pass pass) {
  auto in = std::make_unique<ByteSource>();
  open_memory(*in, image);
  return run_pass(*in, pass);
}

template <typename Pass>
Passed from_source(Source& image, Pass pass) {
  auto in = std::make_unique<ByteSource>();
  open_source(*in, image);
  return run_pass(*in, pass);
}

auto with_plan(const BatchPlan& plan) {
  return [plan](ByteSource& in, LineRecord& record_buffer, ListingStream& listing) {
    return batched_pass(in, record_buffer, listing, plan);
  };
}

}  // namespace

Passed single(const Bytes& image) { return from_memory(image, single_pass); }
Passed batched(const Bytes& image, const BatchPlan& plan) {
  return from_memory(image, with_plan(plan));
}
Passed single(Source& image) { return from_source(image, single_pass); }
Passed batched(Source& image, const BatchPlan& plan) { return from_source(image, with_plan(plan)); }

}  // namespace pelmora::test
