// Who jumps where: the library's cross-reference of line references.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "faults.h"
#include "pelmora/pelmora.h"
#include "test_image.h"

namespace pelmora {

// "status: target exists? from line@offset ...; ...", for failures to show.
void PrintTo(const CrossReferences& xref, std::ostream* out) {
  *out << to_string(xref.status) << ":";
  // A completed listing without references prints as just "completed:", since the rest comes from
  // this loop.
  for (const ReferenceTarget& t : xref.targets) {
    *out << " " << t.target << (t.exists ? "" : " (missing)") << " from";
    for (const Reference& r : t.from) *out << " " << r.line << "@" << r.offset;
    *out << ";";
  }
}

namespace {

using test::Bytes;

// The record bytes of a GOTO to target (FE 2B 1F hi lo), in a line's body.
Bytes jump(unsigned target) {
  // High byte first: jump(300), 300 being 0x012C, ends in 01 2C. Two bytes hold targets up to
  // 65535.
  return {0xFE, 0x2B, 0x1F, static_cast<unsigned char>(target >> 8),
          static_cast<unsigned char>(target & 0xFF)};
}

// Joins the parts and adds the terminator 0x0D. Cases that need a record without a proper
// terminator pass raw bytes to test::record instead.
Bytes body(std::initializer_list<Bytes> parts) {
  Bytes all = test::concat(parts);
  all.push_back(0x0D);
  return all;
}

// Where the first record of image_with_records starts.
const std::uint64_t kFirst = test::image_with_records({}).size();

// One row of the table: what is shown on failure, and records holds no image header, which
// TableOfImages puts in front.
struct XrefCase {
  const char* what;
  Bytes records;
  CrossReferences expected;
};

std::vector<XrefCase> cases() {
  const Bytes ten = test::record(10, body({jump(30), {':'}, jump(50), {':'}, jump(30)}));
  const Bytes twenty = test::record(20, body({jump(10)}));
  const Bytes thirty = test::record(30, body({jump(10)}));
  return {
      {"no reference", test::record(10, body({{'A'}})), {ListStatus::kCompleted, {}}},
      {"targets ascending, each line once per reference, missing ones too",
       test::concat({ten, twenty, thirty}),
       {ListStatus::kCompleted,
        {{10, true, {{20, kFirst + 21 + 5}, {30, kFirst + 21 + 9 + 5}}},
         {30, true, {{10, kFirst + 5}, {10, kFirst + 17}}},
         {50, false, {{10, kFirst + 11}}}}}},
      {"a record without its terminator lists its number alone: a target, and no reference",
       test::concat(
           {test::record(10, body({jump(20)})), test::record(20, {0xFE, 0x2B, 0x1F, 0, 10})}),
       {ListStatus::kCompleted, {{20, true, {{10, kFirst + 5}}}}}},
      {"an integer whose low byte is the terminator is no reference",
       test::concat({test::record(10, body({jump(20)})), test::record(20, {0x1F, 0x00, 0x0D})}),
       {ListStatus::kCompleted, {{20, true, {{10, kFirst + 5}}}}}},
  };
}

TEST(CrossReferences, TableOfImages) {
  for (const XrefCase& c : cases()) {
    const Bytes image = test::image_with_records(c.records);
    for (unsigned threads : {0u, 2u}) {
      EXPECT_EQ(cross_references(image, ListOptions{threads}), c.expected) << c.what;
      // Made anew for each thread count, so that no call gets a source already read from.
      MemorySource source(image);
      EXPECT_EQ(cross_references(source, ListOptions{threads}), c.expected) << c.what;
    }
  }
}

TEST(CrossReferences, RecordsOfNothingButIntegersOnEveryThreadCount) {
  // As many integers as a record can hold, whole and one taking the
  // terminator, and records of one integer that takes it: the most items
  // a stretch can gather, over more bytes than the first batches.
  Bytes records;
  std::map<unsigned, std::vector<Reference>> expected;
  std::set<unsigned> lines;
  for (unsigned line = 1; records.size() < 3 * 1024 * 1024; ++line) {
    Bytes body;
    const std::size_t whole = line % 3 == 0 ? 0 : line % 3 == 1 ? 84 : 1;
    for (std::size_t i = 0; i < whole; ++i) {
      const unsigned target = (line * 7 + static_cast<unsigned>(i)) % 65536;
      // Must come before both inserts: the sizes so far give the offset where this integer's 0x1F
      // is about to go.
      expected[target].push_back({line, kFirst + records.size() + 3 + body.size()});
      body.insert(body.end(), {0x1F, static_cast<unsigned char>(target >> 8),
                               static_cast<unsigned char>(target & 0xFF)});
    }
    // The 0x0D pushed next becomes this integer's low byte, so it adds nothing to expected.
    if (whole != 1) body.insert(body.end(), {0x1F, 0x00});
    body.push_back(0x0D);
    const Bytes record = test::record(line, body);
    records.insert(records.end(), record.begin(), record.end());
    lines.insert(line);
  }
  // Built after the loop, because a target may be a later line. The map yields targets ascending,
  // and each list is already in record order.
  CrossReferences want{ListStatus::kCompleted, {}};
  for (auto& [target, from] : expected)
    want.targets.push_back({target, lines.contains(target), from});
  const Bytes image = test::image_with_records(records);
  for (unsigned threads : {0u, 1u, 3u, 8u}) {
    EXPECT_EQ(cross_references(image, ListOptions{threads}), want) << threads;
  }
}

TEST(CrossReferences, TheDemoImage) {
  const Bytes image = test::read_file(PELMORA_SOURCE_DIR "/examples/demo.bas");
  const CrossReferences got = cross_references(image);
  ASSERT_EQ(got.status, ListStatus::kCompleted);
  ASSERT_EQ(got.targets.size(), 2u);
  EXPECT_EQ(got.targets[0].target, 100u);
  EXPECT_TRUE(got.targets[0].exists);
  ASSERT_EQ(got.targets[0].from.size(), 1u);
  EXPECT_EQ(got.targets[0].from[0].line, 70u);
  // The offset indexes the whole image, header included, and lands on the integer's marker byte.
  EXPECT_EQ(image[got.targets[0].from[0].offset], 0x1F);
  EXPECT_EQ(got.targets[1].target, 40000u);
  EXPECT_EQ(got.targets[1].from[0].line, 80u);
}

TEST(CrossReferences, AnImageThatCannotBeListedHasNoneAndAReadThatFailsKeepsWhatCameBefore) {
  const Bytes bad = {0xFF, 0x00, 0x00};
  EXPECT_EQ(cross_references(bad), (CrossReferences{ListStatus::kIllegalHeader, {}}));

  Bytes records;
  for (unsigned line = 1; line <= 5000; ++line) {
    // Each record is 3 + 5 + 1 = 9 bytes and refers to the line after it, so every target is
    // distinct.
    const Bytes record = test::record(line, body({jump(line + 1)}));
    records.insert(records.end(), record.begin(), record.end());
  }
  const Bytes image = test::image_with_records(records);
  // The source fails after the first 1,000 records.
  test::FailingSource failing(image, kFirst + 1000 * 9, 100);
  const CrossReferences got = cross_references(failing, ListOptions{0});
  EXPECT_EQ(got.status, ListStatus::kReadFailed);
  ASSERT_EQ(got.targets.size(), 1000u);
  EXPECT_EQ(got.targets.front().target, 2u);
  EXPECT_EQ(got.targets.back().target, 1001u);
  EXPECT_FALSE(got.targets.back().exists);
}

}  // namespace
}  // namespace pelmora
