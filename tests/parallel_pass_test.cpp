#include "driver/parallel_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "driver/work_pass.h"
#include "image/byte_source.h"
#include "image/reader.h"
#include "listing/listing_stream.h"
#include "test_image.h"

namespace pelmora {
namespace {

using test::Bytes;

// Records of every kind: random bytes of any length (some without their
// terminator), long records followed by short damaged ones that read their
// stale bytes, and constants; the image ends inside a record.
Bytes mixed_records(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  Bytes records;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned kind = random() % 4;
    Bytes body;
    if (kind == 0) {  // long, plain text
      body.assign(200 + random() % 55, static_cast<unsigned char>('A' + random() % 26));
    } else if (kind == 1) {  // short, with an item that runs past its terminator
      const unsigned char tails[] = {0xFE, 0x1F, 0x1D, 0x1C, 0x1E, ':'};
      body = {static_cast<unsigned char>('A' + random() % 26), tails[random() % 6]};
      if (body[1] == 0x1D && random() % 2) body.push_back(0x00);
    } else {  // any bytes, any length
      body.resize(random() % 256);
      for (unsigned char& b : body) b = static_cast<unsigned char>(random());
    }
    if (body.size() > 254) body.resize(254);
    if (random() % 8 != 0) body.push_back(0x0D);
    const Bytes record = test::record(static_cast<unsigned>(random() % 65536), body);
    records.insert(records.end(), record.begin(), record.end());
  }
  records.insert(records.end(), {0x00, 0x10, 0x20, 'A'});  // cut short
  return records;
}

struct Listing {
  std::string text;
  std::size_t lines = 0;
};

// Lists the image in `in` with pass, leaving its record buffer in record_buffer.
template <typename Pass>
Listing list_from(ByteSource& in, Pass pass, LineRecord& record_buffer) {
  EXPECT_TRUE(check_header(in));
  EXPECT_EQ(skip_preamble(in), 0);
  Listing out;
  ListingStream listing;
  open_memory_output(listing, out.text);
  out.lines = pass(in, record_buffer, listing);
  EXPECT_TRUE(close_output(listing));
  return out;
}

template <typename Pass>
Listing list_with(const Bytes& image, Pass pass, LineRecord&& record_buffer = LineRecord{}) {
  ByteSource in;
  open_memory(in, image);
  return list_from(in, pass, record_buffer);
}

auto with_plan(const ParallelPlan& plan) {
  return [plan](ByteSource& in, LineRecord& record_buffer, ListingStream& listing) {
    return list_records_in_parallel(in, record_buffer, listing, plan);
  };
}

TEST(ParallelPass, GivesTheSameListingAsTheSinglePass) {
  const Bytes image = test::image_with_records(mixed_records(30000, 7));
  const Listing expected = list_with(image, list_records);
  ASSERT_EQ(expected.lines, 30000u);

  const ParallelPlan plans[] = {
      {0, 16},       // the caller alone
      {1, 0},        // one worker from the first batch
      {4, 0},        // as many as it takes
      {3, 5},        // workers joining after five batches
      {2, 0, 258},   // batches that hold the longest record and no more
      {0, 0, 1000},  // small batches, the caller alone
  };
  for (const ParallelPlan& plan : plans) {
    const Listing got = list_with(image, with_plan(plan));
    EXPECT_EQ(got.lines, expected.lines)
        << plan.workers << " workers after " << plan.batches_before_workers;
    EXPECT_TRUE(got.text == expected.text)
        << plan.workers << " workers after " << plan.batches_before_workers;
  }
}

TEST(ParallelPass, LeavesRecordBufferAsTheSinglePassDoes) {
  const Bytes image = test::image_with_records(mixed_records(3000, 11));
  LineRecord sequential{};
  LineRecord parallel{};
  ByteSource in;
  open_memory(in, image);
  list_from(in, list_records, sequential);
  open_memory(in, image);
  list_from(in, with_plan(ParallelPlan{2, 0, 700}), parallel);
  EXPECT_EQ(sequential, parallel);
}

#ifdef __GLIBC__
// A stream that gives the first `good` bytes of an image, then a read error.
struct FailingStream {
  const Bytes* image;
  std::size_t good;
  std::size_t at = 0;
};

ssize_t read_then_fail(void* cookie, char* out, std::size_t size) {
  auto* stream = static_cast<FailingStream*>(cookie);
  if (stream->at >= stream->good) return -1;
  const std::size_t part = std::min(size, stream->good - stream->at);
  std::copy_n(stream->image->begin() + static_cast<long>(stream->at), part, out);
  stream->at += part;
  return static_cast<ssize_t>(part);
}

TEST(ParallelPass, ReadErrorEndsThePassAndIsReported) {
  const Bytes image = test::image_with_records(mixed_records(20000, 3));
  // Where the first 600,000 bytes are framed as the single pass frames them.
  const std::size_t good = 600000;
  const Listing whole = list_with(Bytes(image.begin(), image.begin() + good), list_records);
  for (const ParallelPlan& plan : {ParallelPlan{0, 16}, ParallelPlan{2, 0}}) {
    FailingStream stream{&image, good};
    FILE* file = fopencookie(&stream, "r", {read_then_fail, nullptr, nullptr, nullptr});
    ASSERT_NE(file, nullptr);
    ByteSource in;
    open_stream(in, file);
    LineRecord record_buffer{};
    const Listing got = list_from(in, with_plan(plan), record_buffer);
    close_input(in);
    EXPECT_TRUE(in.read_failed) << plan.workers;
    EXPECT_EQ(got.lines, whole.lines) << plan.workers;
    EXPECT_TRUE(got.text == whole.text) << plan.workers;
  }
}
#endif

}  // namespace
}  // namespace pelmora
