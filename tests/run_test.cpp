// The command in process: its console lines, statuses and listing, with
// faults put in where the file system would not give them on demand.
#include "driver/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "captured_stream.h"
#include "faults.h"
#include "listing_compare.h"
#include "test_image.h"
#include "text_console.h"

namespace pelmora {
namespace {

using test::Bytes;

// A listing kept in memory, whose sink and finish fail where a case says.
class MemoryListing final : public ListingTarget {
 public:
  // `room` is how many listing bytes the sink takes before it fails. `finish_works` is answered as
  // given, even after a failed write, so a case sets the two faults apart.
  MemoryListing(std::size_t room, bool finish_works) : sink_(room), finish_works_(finish_works) {}
  // Creation succeeds in each case; the flag lets a case check whether the run got as far as
  // asking for a listing.
  Created create() override {
    created_ = true;
    return Created::kCreated;
  }
  Sink& sink() override { return sink_; }
  bool finish() override { return finish_works_; }
  // Only notes the call: the text kept so far stays, so a case can still compare what was written
  // before the fault.
  void abandon() override { abandoned_ = true; }

  bool created() const { return created_; }
  bool abandoned() const { return abandoned_; }
  const std::string& text() const { return sink_.kept(); }

 private:
  test::FailingSink sink_;
  bool finish_works_;
  bool created_ = false;
  bool abandoned_ = false;
};

Bytes lines_image(std::size_t lines) {
  Bytes records;
  for (std::size_t i = 0; i < lines; ++i) {
    const Bytes line = test::record(static_cast<unsigned>(i % 65536), {0xFE, 0x60, 'A', 0x0D});
    records.insert(records.end(), line.begin(), line.end());
  }
  return test::image_with_records(records);
}

std::string lines_listing(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += std::to_string(i % 65536) + " PRINT A\r\n";
  return text;
}

const std::string kOutput = "Output file : prog.out\n";
const std::string kWorking = "\nNow working...\n";

TEST(ListOpenImage, FaultsGiveTheirMessagesStatusesAndListings) {
  const std::size_t lines = 100000;  // some 700 KB, so that the helper threads run too
  const Bytes image = lines_image(lines);
  // Counted back from the end, 7 bytes a record, so that read faults can be put at an exact
  // record: records_start + 7 * 9000 + 3 leaves 9000 whole records and just the head of the next.
  const std::size_t records_start = image.size() - lines * 7;
  const std::string whole = lines_listing(lines);
  struct Case {
    const char* what;
    std::size_t good;  // image bytes before a read error
    std::size_t room;  // listing bytes before a write error
    bool finish_works;
    std::string console;
    // 1 when only reading fails, 255 when writing or closing the listing fails, even after a read
    // error.
    int status;
    // Not looked at where room is below ample: there the cut falls at a byte, not at a line.
    std::size_t lines_kept;
  };
  const std::size_t all = image.size();
  const std::size_t ample = whole.size();
  const Case cases[] = {
      {"all works", all, ample, true, kOutput + kWorking + "Completed.\n", 0, lines},
      {"a read error part-way", records_start + 7 * 9000 + 3, ample, true,
       kOutput + kWorking + "Error: prog.bas cannot read.\n", 1, 9000},
      {"a write error, then a close that works", all, 300000, true,
       kOutput + kWorking + "Error: prog.out cannot write.\n", 255, 0},
      {"every write works, the close fails", all, ample, false,
       kOutput + kWorking + "Error: prog.out cannot write.\n", 255, lines},
      {"a read error, then a close that fails", records_start + 7 * 9000, ample, false,
       kOutput + kWorking + "Error: prog.bas cannot read.\nError: prog.out cannot write.\n", 255,
       9000},
      {"a read error in header byte 17", 17, ample, true, "Error: prog.bas cannot read.\n", 1, 0},
      {"a read error in the preamble", records_start - 1, ample, true,
       kOutput + kWorking + "Error: prog.bas cannot read.\n", 1, 0},
  };
  for (const Case& c : cases) {
    // 3000 is no multiple of 7, so pieces end inside records.
    test::FailingSource source(image, c.good, 3000);
    MemoryListing listing(c.room, c.finish_works);
    test::TextConsole console;
    const int status =
        list_open_image({"prog.bas", "prog.out", "prog.out"}, source, listing, console).exit_status;
    EXPECT_EQ(console.text(), c.console) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    // The listing is to be created exactly when the console names it; a fault in the header comes
    // before both.
    EXPECT_EQ(listing.created(), c.console.starts_with(kOutput)) << c.what;
    // After a write error the listing holds the first `room` bytes of the whole one and is
    // abandoned; otherwise it holds whole lines, even when the close fails.
    if (c.room < ample) {
      EXPECT_TRUE(listing.abandoned()) << c.what;
      EXPECT_TRUE(test::same_listing(whole.substr(0, c.room), listing.text())) << c.what;
    } else {
      EXPECT_TRUE(test::same_listing(lines_listing(c.lines_kept), listing.text())) << c.what;
    }
  }
}

TEST(Run, ListsTheExampleInProcess) {
  test::TempDir dir;
  const std::filesystem::path source = PELMORA_SOURCE_DIR;
  // Copied because the listing is written beside its image.
  std::filesystem::copy_file(source / "examples/demo.bas", dir / "demo.bas");
  const std::string image = (dir / "demo").string();
  // The name goes in without its extension; the console lines below show .bas and .out added to
  // it.
  const char* argv[] = {"pelmora", image.c_str()};
  test::CapturedStream console;
  EXPECT_EQ(run(2, argv, {stdin, console.file(), stderr}), 0);
  EXPECT_EQ(console.text(),
            "<<< Pelmora  Version 1.1  BASIC image lister >>>\n"
            "Input file  : " +
                image +
                ".bas\n"
                "Output file : " +
                image +
                ".out\n"
                "\nNow working...\nCompleted.\n");
  EXPECT_EQ(test::read_file(dir / "demo.out"), test::read_file(source / "tests/data/demo.out"));
}

}  // namespace
}  // namespace pelmora
