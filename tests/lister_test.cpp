// The public calls, as another program uses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "listing_compare.h"
#include "pelmora/pelmora.h"
#include "test_image.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace pelmora {
namespace {

using test::Bytes;

// A program of n lines, each different, long enough for threads to start.
Bytes program(std::size_t lines) {
  Bytes records;
  for (std::size_t i = 0; i < lines; ++i) {
    const Bytes line =
        test::record(static_cast<unsigned>(i % 65536),
                     {0xFE, 0x60, static_cast<unsigned char>('A' + i % 26), ':', 0x1F,
                      static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i), 0x0D});
    records.insert(records.end(), line.begin(), line.end());
  }
  return test::image_with_records(records);
}

// The text that program(lines) must list as; the two change together. Each line depends on its
// index alone, so the listing of fewer lines is a prefix of the listing of more, and a run cut
// short can be checked against it.
std::string program_listing(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += std::to_string(i % 65536) + " PRINT " + static_cast<char>('A' + i % 26) + ":" +
            std::to_string(i % 65536) + " \r\n";
  }
  return text;
}

TEST(ListImage, SourceThatClaimsMoreThanItsBufferIsMisuseAndListsNothingOfThatRead) {
  // Small enough for one thread, and large enough for the batched pass;
  // the claim comes in the header, in the preamble, and after some records.
  const std::size_t kRecordBytes = 11;    // each of program()'s, 3 + 8
  const std::size_t kBeforeRecords = 20;  // header and preamble "P" 0D
  struct Case {
    std::size_t lines;
    std::size_t good;    // bytes given honestly
    std::size_t listed;  // whole records among them
  };
  // Byte 5 lies in the header, and 19 bytes stop just short of the preamble's 0x0D. The third case
  // gives 20 + 44 + 3 = 67 bytes: four whole records and the head of a fifth, which must not be
  // listed.
  const Case cases[] = {{10, 5, 0},
                        {10, 19, 0},
                        {10, kBeforeRecords + 4 * kRecordBytes + 3, 4},
                        {200000, kBeforeRecords + 150000 * kRecordBytes + 5, 150000}};
  for (const Case& c : cases) {
    const Bytes image = program(c.lines);
    test::FailingSource source(image, c.good, 4096, test::SourceFailure::kClaimsTooMuch);
    std::string listing;
    StringSink sink(listing);
    const ListStatus status = list_image(source, sink);
    EXPECT_EQ(status, ListStatus::kMisuse) << c.lines << " lines, " << c.good << " bytes";
    // Whole records received before the false claim are still listed, although the status is
    // kMisuse.
    EXPECT_EQ(listing, program_listing(c.listed)) << c.lines << " lines, " << c.good << " bytes";
  }
}

struct StatusCase {
  const char* what;
  Bytes image;
  ListStatus status;
  std::string listing;
};

TEST(ListImage, EveryFormGivesTheSameStatusAndListing) {
  Bytes bad_mark = program(2);
  bad_mark[14] = 0x01;
  const Bytes header = test::valid_header();
  // The cut record's head promises 4 body bytes and has one, which is a normal end. Sixteen bytes
  // are the 18-byte header without its last two: they pass the header check, so the status is that
  // of a missing preamble.
  const StatusCase cases[] = {
      {"a program", program(3), ListStatus::kCompleted, program_listing(3)},
      {"no records", test::image_with_records({}), ListStatus::kCompleted, ""},
      {"a record cut short", test::concat({program(2), {0x00, 0x05, 0x04, 'A'}}),
       ListStatus::kCompleted, program_listing(2)},
      {"a wrong mark", bad_mark, ListStatus::kIllegalHeader, ""},
      {"an empty image", {}, ListStatus::kIllegalHeader, ""},
      {"no 0x0D after the header", test::concat({header, {'P', 'Q'}}), ListStatus::kEndedInPreamble,
       ""},
      {"sixteen bytes", Bytes(header.begin(), header.begin() + 16), ListStatus::kEndedInPreamble,
       ""},
  };
  for (const StatusCase& c : cases) {
    // Text already in the string must survive, as this form appends to it.
    std::string in_memory = "kept ";
    EXPECT_EQ(list_image(c.image, in_memory), c.status) << c.what;
    EXPECT_EQ(in_memory, "kept " + c.listing) << c.what;

    for (unsigned threads : {0u, 2u}) {
      MemorySource source(c.image);
      std::string streamed;
      StringSink sink(streamed);
      EXPECT_EQ(list_image(source, sink, ListOptions{threads}), c.status) << c.what;
      EXPECT_EQ(streamed, c.listing) << c.what;
    }

    std::size_t at = 0;
    // At most 7 bytes a call, so the header and the 11-byte records are split across reads. Once
    // the image is used up the size comes to 0, which marks the end; an empty image gives that on
    // the first call.
    CallbackSource by_callback([&](std::span<unsigned char> buffer) -> std::optional<std::size_t> {
      const std::size_t size = std::min<std::size_t>({buffer.size(), c.image.size() - at, 7});
      std::copy_n(c.image.begin() + static_cast<long>(at), size, buffer.begin());
      at += size;
      return size;
    });
    std::string called_back;
    CallbackSink to_callback([&](std::span<const char> bytes) {
      called_back.append(bytes.data(), bytes.size());
      return true;
    });
    Lister lister(by_callback);
    // The header is read before list() is called, and list() runs only after kHeaderPassed;
    // otherwise the header's status is the result.
    const ListStatus header = lister.read_header();
    const ListStatus status =
        header != ListStatus::kHeaderPassed ? header : lister.list(to_callback);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(called_back, c.listing) << c.what;
  }
}

TEST(ListImage, ReadErrorGivesReadFailedWithEveryWholeRecordBeforeIt) {
  const std::size_t lines = 40000;  // some 700 KB: the helpers start
  const Bytes image = program(lines);
  const std::size_t record = 3 + 8;
  // Counted back from the end, since all records have the same size; this comes to 20.
  const std::size_t records_start = image.size() - lines * record;
  const std::string whole = program_listing(lines);
  struct Cut {
    const char* where;
    std::size_t good;
    std::size_t lines_listed;
  };
  // The last cut leaves 20 + 330000 + 4 bytes, so record 30000 has its head and one of its 8 body
  // bytes and must be left out. A cut at 16 must give the read error, not the status of an image
  // that ended there.
  const Cut cuts[] = {
      {"in header byte 16, which is not examined", 16, 0},
      {"in the preamble", records_start - 1, 0},
      {"between records", records_start + 5 * record, 5},
      {"inside a record", records_start + 30000 * record + 4, 30000},
  };
  for (const Cut& cut : cuts) {
    for (unsigned threads : {0u, 3u}) {
      test::FailingSource source(image, cut.good, 1000);
      std::string listing;
      StringSink sink(listing);
      EXPECT_EQ(list_image(source, sink, ListOptions{threads}), ListStatus::kReadFailed)
          << cut.where;
      const std::size_t listed_bytes =
          cut.lines_listed == 0 ? 0 : program_listing(cut.lines_listed).size();
      EXPECT_TRUE(test::same_listing(whole.substr(0, listed_bytes), listing)) << cut.where;
    }
  }
}

TEST(ListImage, FailingSinkGivesWriteFailedAfterAPrefixOfTheListing) {
  const std::size_t lines = 60000;
  const Bytes image = program(lines);
  const std::string whole = program_listing(lines);
  // The last size is one byte too small, so the failure comes at the very end of the listing,
  // after all lines have been made.
  for (std::size_t room : {std::size_t{0}, std::size_t{100}, std::size_t{65536},
                           std::size_t{700000}, whole.size() - 1}) {
    for (unsigned threads : {0u, 3u}) {
      MemorySource source(image);
      test::FailingSink sink(room);
      EXPECT_EQ(list_image(source, sink, ListOptions{threads}), ListStatus::kWriteFailed)
          << room << " bytes of room, " << threads << " threads";
      // What the sink kept must be exactly the first bytes of the listing, so text laid out by
      // helper threads has to reach the sink in order.
      EXPECT_TRUE(test::same_listing(whole.substr(0, room), sink.kept()))
          << room << " bytes of room, " << threads << " threads";
    }
  }
  // The other side of the boundary: room for precisely the whole listing is enough.
  MemorySource source(image);
  test::FailingSink sink(whole.size());
  EXPECT_EQ(list_image(source, sink), ListStatus::kCompleted);
}

TEST(ListImage, ListingsOnSeveralThreadsAtOnceDoNotMix) {
  const Bytes first = program(50000);
  // Far shorter than the first and with other text, so a line that strayed from one listing into
  // the other would show.
  const Bytes second = test::image_with_records(
      test::concat({test::record(7, {'X', 0x0D}), test::record(8, {0xFE, 0x5A, 0x0D})}));
  const std::string first_listing = program_listing(50000);
  // Sized before any thread starts and not resized after, so each thread can write its own element
  // without a lock.
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        std::string listing;
        list_image(t % 2 == 0 ? first : second, listing, ListOptions{2});
        // Even threads list the long program and odd ones the short, each with helpers of its own,
        // so different listings overlap in time.
        if (round == 0) got[t] = listing;
        // A later round that differs leaves this message in place of the listing, and the
        // comparison after the joins then fails.
        if (listing != got[t]) got[t] = "changed between rounds";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < got.size(); ++t) {
    EXPECT_TRUE(test::same_listing(t % 2 == 0 ? first_listing : "7 X\r\n8 END \r\n", got[t]))
        << "thread " << t;
  }
}

TEST(ListImage, ExceptionsFromTheSinkEndTheListing) {
  const Bytes image = program(60000);
  // Both exceptions are tried with two thread settings: bad_alloc becomes a status, while any
  // other exception has to come out of list_image in the calling thread, where EXPECT_THROW can
  // catch it.
  for (unsigned threads : {0u, 3u}) {
    MemorySource no_memory_source(image);
    CallbackSink no_memory([](std::span<const char>) -> bool { throw std::bad_alloc(); });
    EXPECT_EQ(list_image(no_memory_source, no_memory, ListOptions{threads}),
              ListStatus::kOutOfMemory);

    MemorySource failing_source(image);
    CallbackSink failing([](std::span<const char>) -> bool { throw std::runtime_error("sink"); });
    EXPECT_THROW(list_image(failing_source, failing, ListOptions{threads}), std::runtime_error);
  }
}

#ifdef __linux__
// Linux keeps one entry in this directory for each thread of the process.
std::size_t threads_now() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

TEST(ListImage, OneUsableCpuStartsNoThread) {
  const Bytes image = program(200000);  // some 2 MB: threads start on more CPUs
  // Threads started while listing, above those there were before (a
  // sanitizer's runtime may keep one of its own).
  auto threads_started_while_listing = [&] {
    const std::size_t before = threads_now();
    std::size_t most = before;
    MemorySource source(image);
    // The sink is called while the listing is under way, so helpers are counted while they are
    // alive; after list_image returns they could be gone.
    CallbackSink sink([&](std::span<const char>) {
      most = std::max(most, threads_now());
      return true;
    });
    EXPECT_EQ(list_image(source, sink), ListStatus::kCompleted);
    return most - before;
  };
  // Kept so that the test can give back the CPUs it takes away.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // Shows that this program is long enough to start threads where there are CPUs for them; without
  // it, a count of zero below would prove little.
  if (CPU_COUNT(&all) > 1) {
    EXPECT_GT(threads_started_while_listing(), 0u);
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first CPU the thread may already use, as CPU 0 need not be among them.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(threads_started_while_listing(), 0u);
  // Later tests in this process would otherwise stay on one CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}
#endif

}  // namespace
}  // namespace pelmora
