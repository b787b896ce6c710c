// The listing file on every system, Windows too: what a failure to make the
// temporary, to name it, to rename it or to flush it leaves of an earlier
// listing, and which listings are written in place. Steps fail through the
// sink's seam (pass/replacing_file_sink_seam.h), as no file system fails
// them on demand.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "command/image_run.h"
#include "driver/listing_file.h"
#include "faults.h"
#include "test_image.h"
#include "text_console.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using Step = ReplacementStep;
using Temporary = ListingFile::Temporary;

const Bytes kEarlier = {'1', '0', ' ', 'E', 'N', 'D', ' ', '\r', '\n'};
const std::size_t kLines = 20000;  // some 240 KB of listing

Bytes lines_image() {
  Bytes records;
  for (std::size_t i = 0; i < kLines; ++i) {
    const Bytes line = test::record(static_cast<unsigned>(i), {0xFE, 0x60, 'A', 0x0D});
    records.insert(records.end(), line.begin(), line.end());
  }
  return test::image_with_records(records);
}

std::string lines_listing() {
  std::string text;
  for (std::size_t i = 0; i < kLines; ++i) text += std::to_string(i) + " PRINT A\r\n";
  return text;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

const char* describe(Temporary temporary) {
  return temporary == Temporary::kNamed ? "named temporary" : "unnamed temporary";
}

// One run of the command's sequence from "Output file" on, into
// dir/prog.out, with the steps failed as `seam` says and the listing's
// writes failing past `room` bytes.
struct Outcome {
  std::string console;
  int status;
  std::vector<Step> steps;  // every step the sink took or was refused, in order
};

Outcome run_into(const test::TempDir& dir, Temporary temporary, const ReplacementSeam& seam,
                 std::size_t room = SIZE_MAX, bool fsync = false) {
  static const Bytes image = lines_image();
  const std::string listing_path = (dir / "prog.out").string();
  Outcome outcome;
  ListingFile file((dir / "prog.bas").string(), listing_path, temporary);
  file.flush_to_disk(fsync);
  file.set_seam([&](Step step) {
    outcome.steps.push_back(step);
    return seam ? seam(step) : 0;
  });
  test::FailingAfter listing(file, room);
  MemorySource source(image);
  test::TextConsole console;
  outcome.status =
      list_open_image({"prog.bas", listing_path, listing_path}, source, listing, console)
          .exit_status;
  outcome.console = console.text();
  return outcome;
}

std::string output_line(const test::TempDir& dir) {
  return "Output file : " + (dir / "prog.out").string() + "\n";
}
const std::string kWorking = "\nNow working...\n";

TEST(ReplacingFileSink, TemporaryThatCannotBeMadeLeavesTheEarlierListingUnlessTheDirectoryRefuses) {
  struct Case {
    int error;
    bool in_place;  // the directory takes no new file: written in place, as a plain create would
  };
  const Case cases[] = {
      {ENOSPC, false}, {EIO, false},  {EMFILE, false}, {ENFILE, false},
#ifdef EDQUOT
      {EDQUOT, false},
#endif
      {EACCES, true},  {EPERM, true}, {EROFS, true},
  };
  const std::string whole = lines_listing();
  for (const Case& c : cases) {
    for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
      for (bool write_fails : {false, true}) {
        test::TempDir dir;
        test::write_file(dir / "prog.out", kEarlier);
        const Outcome got = run_into(
            dir, temporary,
            [&](Step step) {
              return step == Step::kCreateUnnamed || step == Step::kCreateNamed ? c.error : 0;
            },
            write_fails ? 100000 : SIZE_MAX);
        const std::string what = std::string(std::strerror(c.error)) + ", " + describe(temporary) +
                                 (write_fails ? ", a write fails" : "");
        const Bytes now = test::read_file(dir / "prog.out");
        if (!c.in_place) {
          EXPECT_EQ(got.console, output_line(dir) + "Error: " + (dir / "prog.out").string() +
                                     " cannot create.\n")
              << what;
          EXPECT_EQ(got.status, kExitFatal) << what;
          EXPECT_EQ(now, kEarlier) << what;
        } else if (!write_fails) {
          EXPECT_EQ(got.console, output_line(dir) + kWorking + "Completed.\n") << what;
          EXPECT_EQ(got.status, kExitOk) << what;
          EXPECT_EQ(test::text(now), whole) << what;
        } else {
          // In place, a failed run leaves the listing cut short, as a plain create does.
          EXPECT_EQ(got.console, output_line(dir) + kWorking +
                                     "Error: " + (dir / "prog.out").string() + " cannot write.\n")
              << what;
          EXPECT_EQ(got.status, kExitWriteFailed) << what;
          EXPECT_TRUE(whole.starts_with(test::text(now)) && now.size() < whole.size()) << what;
        }
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"prog.out"})) << what;
      }
    }
  }
}

TEST(ReplacingFileSink, NameThatIsTakenIsTriedAgainUpToEightTimes) {
  // A name that another file took between its choice and its use: the
  // named temporary's create, or the link that names the unnamed one.
  const std::string whole = lines_listing();
  for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
    for (int taken : {3, 8}) {
      test::TempDir dir;
      test::write_file(dir / "prog.out", kEarlier);
      int namings = 0;
      const Outcome got = run_into(dir, temporary, [&](Step step) {
        if (step != Step::kCreateNamed && step != Step::kLink) return 0;
        return ++namings <= taken ? EEXIST : 0;
      });
      const std::string what = std::string(describe(temporary)) + ", " + std::to_string(taken);
      if (taken < 8) {
        EXPECT_EQ(got.console, output_line(dir) + kWorking + "Completed.\n") << what;
        EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), whole) << what;
        EXPECT_EQ(namings, taken + 1) << what;
      } else {
        EXPECT_NE(got.status, kExitOk) << what;
        EXPECT_EQ(test::read_file(dir / "prog.out"), kEarlier) << what;
        EXPECT_EQ(namings, 8) << what;
      }
      EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"prog.out"})) << what;
    }
  }
}

TEST(ReplacingFileSink, FailedRenameOrFlushLeavesTheEarlierListingAndNoTemporary) {
  for (Step failing : {Step::kRename, Step::kFlush}) {
    for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
      test::TempDir dir;
      test::write_file(dir / "prog.out", kEarlier);
      const Outcome got = run_into(
          dir, temporary, [&](Step step) { return step == failing ? EIO : 0; }, SIZE_MAX,
          failing == Step::kFlush);
      const std::string what =
          std::string(failing == Step::kRename ? "rename, " : "flush, ") + describe(temporary);
      EXPECT_EQ(got.console, output_line(dir) + kWorking + "Error: " + (dir / "prog.out").string() +
                                 " cannot write.\n")
          << what;
      EXPECT_EQ(got.status, kExitWriteFailed) << what;
      EXPECT_EQ(test::read_file(dir / "prog.out"), kEarlier) << what;
      EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"prog.out"})) << what;
    }
  }
}

TEST(ReplacingFileSink, HardLinkedListingIsWrittenInPlaceAndKeepsItsOtherName) {
  test::TempDir dir;
  test::write_file(dir / "prog.out", kEarlier);
  fs::create_hard_link(dir / "prog.out", dir / "other.out");
  const Outcome got = run_into(dir, Temporary::kUnnamedWhereOffered, {});
  EXPECT_EQ(got.console, output_line(dir) + kWorking + "Completed.\n");
  EXPECT_EQ(got.steps, (std::vector<Step>{Step::kOpenInPlace}));
  // Both names still stand for one file, which holds the new listing.
  EXPECT_EQ(test::text(test::read_file(dir / "other.out")), lines_listing());
  EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), lines_listing());
}

TEST(ReplacingFileSink, FsyncFlushesTheDataBeforeTheRenameAndTheDirectoryAfterIt) {
  enum class Mode { kUnnamed, kNamed, kInPlace };
  for (Mode mode : {Mode::kUnnamed, Mode::kNamed, Mode::kInPlace}) {
    for (bool fsync : {false, true}) {
      test::TempDir dir;
      test::write_file(dir / "prog.out", kEarlier);
      if (mode == Mode::kInPlace) fs::create_hard_link(dir / "prog.out", dir / "other.out");
      const Outcome got =
          run_into(dir, mode == Mode::kNamed ? Temporary::kNamed : Temporary::kUnnamedWhereOffered,
                   {}, SIZE_MAX, fsync);
      EXPECT_EQ(got.console, output_line(dir) + kWorking + "Completed.\n");
      // The steps after the temporary was made (or the listing opened).
      std::vector<Step> after;
      for (Step step : got.steps) {
        if (step != Step::kCreateUnnamed && step != Step::kCreateNamed &&
            step != Step::kOpenInPlace)
          after.push_back(step);
      }
      const bool unnamed = !got.steps.empty() && got.steps.front() == Step::kCreateUnnamed &&
                           (got.steps.size() < 2 || got.steps[1] != Step::kCreateNamed);
      std::vector<Step> expected;
      if (fsync) expected.push_back(Step::kFlush);
      if (mode != Mode::kInPlace) {
        if (unnamed) expected.push_back(Step::kLink);
        expected.push_back(Step::kRename);
#ifndef _WIN32
        if (fsync) expected.push_back(Step::kFlushDirectory);
#endif
      }
      EXPECT_EQ(after, expected) << static_cast<int>(mode) << (fsync ? " fsync" : "");
      EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), lines_listing());
    }
  }
#ifndef _WIN32
  // A directory that cannot be flushed: the new listing is in place, but
  // the run cannot say it is safe.
  test::TempDir dir;
  test::write_file(dir / "prog.out", kEarlier);
  const Outcome got = run_into(
      dir, Temporary::kNamed, [](Step step) { return step == Step::kFlushDirectory ? EIO : 0; },
      SIZE_MAX, true);
  EXPECT_EQ(got.status, kExitWriteFailed);
  EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), lines_listing());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"prog.out"}));
#endif
}

}  // namespace
}  // namespace pelmora
