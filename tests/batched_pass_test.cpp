#include "pass/batched_pass.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "faults.h"
#include "image/byte_source.h"
#include "image/reader.h"
#include "listing/listing_stream.h"
#include "listing/text_bounds.h"
#include "listing_compare.h"
#include "pass_helpers.h"
#include "render_helpers.h"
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

std::string describe(const BatchPlan& plan) {
  return std::to_string(plan.helpers) + " helpers after " +
         std::to_string(plan.batches_before_helpers) + " batches of " +
         std::to_string(plan.batch_bytes) + " bytes";
}

// The single pass, which renders records where they lie in its input,
// against reading them one by one into the record buffer and rendering
// each from there: the plainest form, sharing no step of the run.
TEST(SinglePass, GivesWhatRenderingTheRecordsOneByOneGives) {
  const Bytes image = test::image_with_records(mixed_records(30000, 5));
  std::string expected;
  LineRecord record_buffer{};
  {
    auto in = std::make_unique<ByteSource>();
    in->open(image);
    ASSERT_TRUE(check_header(*in));
    ASSERT_EQ(skip_preamble(*in), 0);
    std::array<char, kMaxLineText> text;
    while (read_record(*in, record_buffer) == 0) {
      expected.append(text.data(), test::render_line(record_buffer, text.data()));
      expected.append(kLineEnd, sizeof kLineEnd);
    }
  }
  const test::Passed got = test::single(image);
  EXPECT_EQ(got.lines, 30000u);
  EXPECT_TRUE(test::same_listing(expected, got.text));
  EXPECT_EQ(got.record_buffer, record_buffer);
}

TEST(BatchedPass, GivesTheListingAndRecordBufferOfTheSinglePass) {
  const Bytes image = test::image_with_records(mixed_records(30000, 7));
  const test::Passed expected = test::single(image);
  ASSERT_EQ(expected.lines, 30000u);

  const BatchPlan plans[] = {
      {0, 16, 64 * 1024},  // the caller alone
      {1, 0, 64 * 1024},   // one helper from the first batch
      {6, 0, 32 * 1024},   // many helpers, many batches
      {3, 5, 64 * 1024},   // helpers joining after five batches
      {2, 0, 258},         // batches that hold the longest record and no more
      {0, 0, 1000},        // small batches, the caller alone
  };
  for (const BatchPlan& plan : plans) {
    const test::Passed got = test::batched(image, plan);
    EXPECT_EQ(got.lines, expected.lines) << describe(plan);
    EXPECT_TRUE(test::same_listing(expected.text, got.text)) << describe(plan);
    EXPECT_EQ(got.record_buffer, expected.record_buffer) << describe(plan);
    // Read in pieces, a batch is framed a window at a time.
    test::FailingSource pieces(image, image.size(), 1237);
    const test::Passed read = test::batched(pieces, plan);
    EXPECT_FALSE(read.read_failed()) << describe(plan);
    EXPECT_TRUE(test::same_listing(expected.text, read.text)) << describe(plan) << ", in pieces";
    EXPECT_EQ(read.record_buffer, expected.record_buffer) << describe(plan) << ", in pieces";
  }
}

TEST(BatchedPass, AFailedReadEndsThePassWithEveryWholeRecordBeforeIt) {
  const Bytes image = test::image_with_records(mixed_records(20000, 3));
  // Where the first 600,000 bytes are framed as the single pass frames them.
  const std::size_t good = 600000;
  const test::Passed whole = test::single(Bytes(image.begin(), image.begin() + good));
  // A read error, and a read that claims more than its buffer holds, of
  // which nothing is believed.
  const std::pair<test::SourceFailure, ListStatus> failures[] = {
      {test::SourceFailure::kReadError, ListStatus::kReadFailed},
      {test::SourceFailure::kClaimsTooMuch, ListStatus::kMisuse}};
  for (const auto& [failure, status] : failures) {
    for (const BatchPlan& plan : {BatchPlan{0, 16, 64 * 1024}, BatchPlan{2, 0, 32 * 1024}}) {
      test::FailingSource source(image, good, 5000, failure);
      const test::Passed got = test::batched(source, plan);
      EXPECT_EQ(got.status, status) << describe(plan);
      EXPECT_EQ(got.lines, whole.lines) << describe(plan);
      EXPECT_TRUE(test::same_listing(whole.text, got.text)) << describe(plan);
    }
  }
}

}  // namespace
}  // namespace pelmora
