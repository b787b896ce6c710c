// The safe replacement of a listing file (files/replacement.h). On every
// system, Windows too: what a failure to make the temporary, to name it, to
// rename it or to flush it leaves of an earlier listing, and which listings
// are written in place. Then, on POSIX: permission bits, room set aside,
// links and other owners, names swapped under it, locks, and what a signal
// leaves. Calls fail through the replacement's table of system calls
// (files/system_calls.h), as no file system fails them on demand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "command/image_run.h"
#include "command/listing_file.h"
#include "command/system_cause.h"
#include "faults.h"
#include "files/replacement.h"
#include "test_image.h"
#include "text_console.h"

#ifndef _WIN32
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "driver/signals.h"
#endif

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using Temporary = ReplacingFileSink::Temporary;

// The calls of a replacement that a test fails or watches.
enum class Call {
  kCreateUnnamed,   // the open of an unnamed temporary
  kCreateNamed,     // each open of a named temporary
  kOpenInPlace,     // the open of the listing itself
  kOpenDirectory,   // the open of its directory, to flush it (fsync)
  kStream,          // a stream made on the file opened
  kTruncate,        // the listing cut to what was written (in place, or room given back)
  kFlush,           // the flush of the listing's data to the disk (fsync)
  kLink,            // each naming of the unnamed temporary, once it is whole
  kRename,          // the rename that puts the listing in place
  kFlushDirectory,  // the flush of the directory after the rename (fsync)
};

// Told of each call above just before it is made; a return other than 0
// fails the call with that errno instead of making it.
using Hook = std::function<int(Call)>;

Call kind_of_open(int flags) {
#ifdef O_TMPFILE
  if ((flags & O_TMPFILE) == O_TMPFILE) return Call::kCreateUnnamed;
#endif
#ifdef O_DIRECTORY
  if ((flags & O_DIRECTORY) != 0) return Call::kOpenDirectory;
#endif
  return (flags & O_EXCL) != 0 ? Call::kCreateNamed : Call::kOpenInPlace;
}

bool is_folder(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

// The system's calls, through hook.
SystemCalls calls_through(const Hook& hook) {
  SystemCalls calls;
  const auto refused = [hook](Call call) {
    const int error = hook ? hook(call) : 0;
    if (error != 0) errno = error;
    return error != 0;
  };
  calls.open = [refused, real = calls.open](const char* path, int flags, int mode) {
    return refused(kind_of_open(flags)) ? -1 : real(path, flags, mode);
  };
  calls.fdopen = [refused, real = calls.fdopen](int fd, const char* mode) -> std::FILE* {
    return refused(Call::kStream) ? nullptr : real(fd, mode);
  };
  calls.fsync = [refused, real = calls.fsync](int fd) {
    return refused(is_folder(fd) ? Call::kFlushDirectory : Call::kFlush) ? -1 : real(fd);
  };
  calls.rename = [refused, real = calls.rename](const char* from, const char* to) {
    return refused(Call::kRename) ? -1 : real(from, to);
  };
#ifndef _WIN32
  calls.ftruncate = [refused, real = calls.ftruncate](int fd, off_t size) {
    return refused(Call::kTruncate) ? -1 : real(fd, size);
  };
  calls.linkat = [refused, real = calls.linkat](int from_folder, const char* from, int to_folder,
                                                const char* to, int flags) {
    return refused(Call::kLink) ? -1 : real(from_folder, from, to_folder, to, flags);
  };
#endif
  return calls;
}

ReplacingFileSink::Options options_for(Temporary temporary, bool fsync = false) {
  ReplacingFileSink::Options options;
  options.temporary = temporary;
  options.fsync = fsync;
  return options;
}

// The command's listing file, over a replacement with the calls given.
class ReplacementTarget final : public ListingTarget {
 public:
  ReplacementTarget(std::string image, std::string listing, ReplacingFileSink::Options options,
                    const SystemCalls& calls)
      : image_(std::move(image)), replacement_(std::move(listing), std::move(options), calls) {}
  Created create() override { return created_from(replacement_.open(image_)); }
  Sink& sink() override { return replacement_; }
  bool finish() override { return replacement_.commit(); }
  void abandon() override { replacement_.discard(); }
  std::string failure() const override { return system_cause(replacement_.error()); }

 private:
  std::string image_;
  Replacement replacement_;
};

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
// dir/prog.out, with the calls failed as `hook` says and the listing's
// writes failing past `room` bytes.
struct Outcome {
  std::string console;
  std::string warnings;
  int status;
  std::vector<Call> calls;  // every call made or refused, in order
};

Outcome run_into(const test::TempDir& dir, ReplacingFileSink::Options options, const Hook& hook,
                 std::size_t room = SIZE_MAX) {
  static const Bytes image = lines_image();
  const std::string listing_path = (dir / "prog.out").string();
  Outcome outcome;
  ReplacementTarget file((dir / "prog.bas").string(), listing_path, std::move(options),
                         calls_through([&](Call call) {
                           outcome.calls.push_back(call);
                           return hook ? hook(call) : 0;
                         }));
  test::FailingAfter listing(file, room);
  MemorySource source(image);
  test::TextConsole console;
  outcome.status =
      list_open_image({"prog.bas", listing_path, listing_path}, source, listing, console)
          .exit_status;
  outcome.console = console.text();
  outcome.warnings = console.warnings();
  return outcome;
}

Outcome run_into(const test::TempDir& dir, Temporary temporary, const Hook& hook,
                 std::size_t room = SIZE_MAX, bool fsync = false) {
  return run_into(dir, options_for(temporary, fsync), hook, room);
}

std::string output_line(const test::TempDir& dir) {
  return "Output file : " + (dir / "prog.out").string() + "\n";
}
const std::string kWorking = "\nNow working...\n";

std::string cannot(const test::TempDir& dir, const char* what) {
  return "Error: " + (dir / "prog.out").string() + " cannot " + what + ".\n";
}

std::string cause(const test::TempDir& dir, int error) {
  return "pelmora: " + (dir / "prog.out").string() + ": " + system_cause(error) + "\n";
}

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
            [&](Call call) {
              return call == Call::kCreateUnnamed || call == Call::kCreateNamed ? c.error : 0;
            },
            write_fails ? 100000 : SIZE_MAX);
        const std::string what = std::string(std::strerror(c.error)) + ", " + describe(temporary) +
                                 (write_fails ? ", a write fails" : "");
        const Bytes now = test::read_file(dir / "prog.out");
        if (!c.in_place) {
          EXPECT_EQ(got.console, output_line(dir) + cannot(dir, "create")) << what;
          EXPECT_EQ(got.warnings, cause(dir, c.error)) << what;
          EXPECT_EQ(got.status, kExitFatal) << what;
          EXPECT_EQ(now, kEarlier) << what;
        } else if (!write_fails) {
          EXPECT_EQ(got.console, output_line(dir) + kWorking + "Completed.\n") << what;
          EXPECT_EQ(got.status, kExitOk) << what;
          EXPECT_EQ(test::text(now), whole) << what;
        } else {
          // In place, a failed run leaves the listing cut short, as a plain create does.
          EXPECT_EQ(got.console, output_line(dir) + kWorking + cannot(dir, "write")) << what;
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
      const Outcome got = run_into(dir, temporary, [&](Call call) {
        if (call != Call::kCreateNamed && call != Call::kLink) return 0;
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

TEST(ReplacingFileSink, FailedCallOnTheWayLeavesTheEarlierListingAndNoTemporary) {
  struct Case {
    const char* what;
    Call failing;
    bool fsync;
    std::uint64_t expected_size;  // room set aside, to be given back
    const char* cannot;           // what the console says the listing cannot
  };
  const Case cases[] = {
      {"rename", Call::kRename, false, 0, "write"},
      {"flush", Call::kFlush, true, 0, "write"},
      {"stream", Call::kStream, false, 0, "create"},
#ifndef _WIN32
      {"directory's open", Call::kOpenDirectory, true, 0, "write"},
      {"room given back", Call::kTruncate, false, 64 * 1024 * 1024, "write"},
#endif
  };
  for (const Case& c : cases) {
    for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
      test::TempDir dir;
      test::write_file(dir / "prog.out", kEarlier);
      ReplacingFileSink::Options options = options_for(temporary, c.fsync);
      options.expected_size = c.expected_size;
      const Outcome got =
          run_into(dir, options, [&](Call call) { return call == c.failing ? EIO : 0; });
      const std::string what = std::string(c.what) + ", " + describe(temporary);
      const std::string working = std::string(c.cannot) == "write" ? kWorking : "";
      EXPECT_EQ(got.console, output_line(dir) + working + cannot(dir, c.cannot)) << what;
      EXPECT_EQ(got.warnings, cause(dir, EIO)) << what;
      EXPECT_EQ(got.status, working.empty() ? kExitFatal : kExitWriteFailed) << what;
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
  std::vector<Call> made;  // every open and rename
  for (Call call : got.calls) {
    if (call == Call::kCreateUnnamed || call == Call::kCreateNamed || call == Call::kOpenInPlace ||
        call == Call::kRename)
      made.push_back(call);
  }
  EXPECT_EQ(made, (std::vector<Call>{Call::kOpenInPlace}));
  // Both names still stand for one file, which holds the new listing.
  EXPECT_EQ(test::text(test::read_file(dir / "other.out")), lines_listing());
  EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), lines_listing());
}

TEST(ReplacingFileSink, WritingInPlaceTouchesNothingBeforeItsFirstByte) {
  // A file written in place (it has another name) is cut to nothing only
  // with the listing's first bytes: a failure before them, its stream's or
  // the lister's memory, leaves it byte for byte.
  const Bytes image = lines_image();
  for (bool lister_fails : {false, true}) {
    test::TempDir dir;
    test::write_file(dir / "prog.out", kEarlier);
    fs::create_hard_link(dir / "prog.out", dir / "other.out");
    const std::string listing_path = (dir / "prog.out").string();
    ReplacementTarget file((dir / "prog.bas").string(), listing_path, {},
                           calls_through([&](Call call) {
                             return !lister_fails && call == Call::kStream ? ENOMEM : 0;
                           }));
    // Header and preamble, then no memory for the records.
    test::FailingSource source(image, lister_fails ? 20 : image.size(), SIZE_MAX,
                               test::SourceFailure::kOutOfMemory);
    test::TextConsole console;
    const int status =
        list_open_image({"prog.bas", listing_path, listing_path}, source, file, console)
            .exit_status;
    const std::string what = lister_fails ? "the lister's memory" : "the stream";
    EXPECT_EQ(console.text(),
              output_line(dir) +
                  (lister_fails ? kWorking + "Error: out of memory.\n" : cannot(dir, "create")))
        << what;
    EXPECT_EQ(status, kExitFatal) << what;
    EXPECT_EQ(test::read_file(dir / "prog.out"), kEarlier) << what;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"other.out", "prog.out"})) << what;
  }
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
      // The calls after the temporary was made (or the listing opened)
      // that flush, name or put it in place.
      std::vector<Call> after;
      for (Call call : got.calls) {
        if (call == Call::kFlush || call == Call::kOpenDirectory || call == Call::kLink ||
            call == Call::kRename || call == Call::kFlushDirectory)
          after.push_back(call);
      }
      const bool unnamed = !got.calls.empty() && got.calls.front() == Call::kCreateUnnamed &&
                           (got.calls.size() < 2 || got.calls[1] != Call::kCreateNamed);
      std::vector<Call> expected;
      if (fsync) expected.push_back(Call::kFlush);
      if (mode != Mode::kInPlace) {
#ifndef _WIN32
        if (fsync) expected.push_back(Call::kOpenDirectory);
#endif
        if (unnamed) expected.push_back(Call::kLink);
        expected.push_back(Call::kRename);
#ifndef _WIN32
        if (fsync) expected.push_back(Call::kFlushDirectory);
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
      dir, Temporary::kNamed, [](Call call) { return call == Call::kFlushDirectory ? EIO : 0; },
      SIZE_MAX, true);
  EXPECT_EQ(got.status, kExitWriteFailed);
  EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), lines_listing());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"prog.out"}));
#endif
}

// The caller's mistakes: each refused or contained, none leaving a
// temporary behind.
TEST(ReplacingFileSink, MisuseLeavesNoTemporaryBehind) {
  test::TempDir dir;
  test::write_file(dir / "prog.out", kEarlier);
  std::vector<std::string> told;
  ReplacingFileSink::Options options;
  options.temporary = Temporary::kNamed;
  options.on_temporary = [&](const std::string& path) { told.push_back(path); };
  {
    // A second open while the first listing is open: refused, nothing made,
    // and the first listing still goes on to its commit.
    ReplacingFileSink listing((dir / "prog.out").string(), options);
    ASSERT_EQ(listing.open_for_image(), ReplacingFileSink::Opened::kOpened);
    EXPECT_EQ(listing.open_for_image(), ReplacingFileSink::Opened::kMisuse);
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
    const std::string text = "10 NEW\r\n";
    ASSERT_TRUE(listing.write(std::span<const char>(text.data(), text.size())));
    ASSERT_TRUE(listing.commit());
    EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), text);
    // Once committed it may be opened again; its end without a commit
    // removes what that made.
    ASSERT_EQ(listing.open_for_image(), ReplacingFileSink::Opened::kOpened);
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"prog.out"});
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), "");
  // A callback that throws when the destructor tells it the temporary is
  // gone: contained, and the temporary is gone.
  ReplacingFileSink::Options throwing = options;
  throwing.on_temporary = [](const std::string& path) {
    if (path.empty()) throw std::runtime_error("told too late");
  };
  {
    ReplacingFileSink listing((dir / "prog.out").string(), throwing);
    ASSERT_EQ(listing.open_for_image(), ReplacingFileSink::Opened::kOpened);
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"prog.out"});
}

#ifndef _WIN32

struct stat status_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

bool write_text(Sink& sink, const std::string& text) {
  return sink.write(std::span(text.data(), text.size()));
}

// Whether the replacement makes its temporaries unnamed in dir.
bool unnamed_temporaries_in(const fs::path& dir) {
  std::vector<Call> calls;
  {
    Replacement probe((dir / "probe.out").string(), {}, calls_through([&](Call call) {
                        calls.push_back(call);
                        return 0;
                      }));
    probe.open("");
  }
  return !calls.empty() && calls.front() == Call::kCreateUnnamed &&
         (calls.size() < 2 || calls[1] != Call::kCreateNamed);
}

TEST(ReplacingFileSink, ReplacesTheEarlierListingOnlyOnceWholeKeepingItsPermissionBits) {
  for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
    test::TempDir dir;
    test::write_file(dir / "prog.bas", {1});
    test::write_file(dir / "prog.out", {'o', 'l', 'd'});
    ASSERT_EQ(chmod((dir / "prog.out").c_str(), 0640), 0);
    ReplacingFileSink listing((dir / "prog.out").string(), options_for(temporary));
    ASSERT_EQ(listing.open_for_image((dir / "prog.bas").string()),
              ReplacingFileSink::Opened::kOpened)
        << describe(temporary);
    ASSERT_TRUE(write_text(listing, "10 PRINT A\r\n"));
    // Until it is committed, the earlier listing is all there is to see.
    EXPECT_EQ(test::read_file(dir / "prog.out"), (Bytes{'o', 'l', 'd'})) << describe(temporary);
    ASSERT_TRUE(listing.commit()) << describe(temporary);
    EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), "10 PRINT A\r\n");
    EXPECT_EQ(status_of(dir / "prog.out").st_mode & 07777, 0640u) << describe(temporary);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"prog.bas", "prog.out"}));
  }
}

// A listing where there was none gets the bits any new file gets under the
// process's umask, with either kind of temporary.
TEST(ReplacingFileSink, NewListingTakesTheUmask) {
  for (const mode_t mask : {022, 077, 0}) {
    for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
      test::TempDir dir;
      const mode_t before = umask(mask);
      ReplacingFileSink listing((dir / "prog.out").string(), options_for(temporary));
      const bool opened =
          listing.open_for_image((dir / "prog.bas").string()) == ReplacingFileSink::Opened::kOpened;
      const bool committed = opened && write_text(listing, "1 A\r\n") && listing.commit();
      umask(before);
      ASSERT_TRUE(committed) << describe(temporary);
      EXPECT_EQ(status_of(dir / "prog.out").st_mode & 07777, 0666u & ~mask)
          << describe(temporary) << ", umask " << mask;
    }
  }
}

TEST(ReplacingFileSink, RoomSetAsideForAnExpectedSizeIsGivenBack) {
  for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
    test::TempDir dir;
    ReplacingFileSink::Options options = options_for(temporary);
    options.expected_size = 64 * 1024 * 1024;
    ReplacingFileSink listing((dir / "prog.out").string(), options);
    ASSERT_EQ(listing.open_for_image((dir / "prog.bas").string()),
              ReplacingFileSink::Opened::kOpened);
    const std::string text(100000, 'L');
    ASSERT_TRUE(write_text(listing, text));
    ASSERT_TRUE(listing.commit());
    const struct stat status = status_of(dir / "prog.out");
    EXPECT_EQ(status.st_size, 100000) << describe(temporary);
    // Blocks for the listing itself, not for the 64 MiB expected.
    EXPECT_LT(status.st_blocks * 512, 1024 * 1024) << describe(temporary);
  }
}

TEST(ReplacingFileSink, FailedRunLeavesTheEarlierListingByteForByteAndNoTemporary) {
  Bytes records;
  for (unsigned i = 0; i < 40000; ++i) {
    const Bytes line = test::record(i % 65536, {0xFE, 0x60, 'A', 0x0D});
    records.insert(records.end(), line.begin(), line.end());
  }
  const Bytes image = test::image_with_records(records);
  for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
    for (bool had_listing : {true, false}) {
      test::TempDir dir;
      if (had_listing) test::write_file(dir / "prog.out", kEarlier);
      const std::string listing_path = (dir / "prog.out").string();
      const ListingNames names{(dir / "prog.bas").string(), listing_path, listing_path};
      ListingFile file(names.image, listing_path, options_for(temporary));
      test::FailingAfter listing(file, 100000);
      MemorySource source(image);
      test::TextConsole console;
      EXPECT_EQ(list_open_image(names, source, listing, console).exit_status, kExitWriteFailed);
      std::set<std::string> left;
      if (had_listing) {
        EXPECT_EQ(test::read_file(dir / "prog.out"), kEarlier) << describe(temporary);
        left.insert("prog.out");
      }
      EXPECT_EQ(names_in(dir.path()), left) << describe(temporary);
    }
  }
}

TEST(ReplacingFileSink, WritesInPlaceWhereARenameWouldChangeWhatTheUserHas) {
  enum class Kind { kSymbolicLink, kHardLink, kOtherOwner, kReadOnlyDirectory };
  for (Kind kind :
       {Kind::kSymbolicLink, Kind::kHardLink, Kind::kOtherOwner, Kind::kReadOnlyDirectory}) {
    const bool root = geteuid() == 0;
    // Only root can give a file away; root writes into any directory.
    if ((kind == Kind::kOtherOwner && !root) || (kind == Kind::kReadOnlyDirectory && root))
      continue;
    test::TempDir dir;
    const fs::path listing_path = dir / "prog.out";
    fs::path written = listing_path;  // the file that must get the lines
    if (kind == Kind::kSymbolicLink) {
      written = dir / "kept.txt";
      test::write_file(written, {'o', 'l', 'd'});
      fs::create_symlink("kept.txt", listing_path);
    } else {
      test::write_file(listing_path, {'o', 'l', 'd'});
    }
    if (kind == Kind::kHardLink) fs::create_hard_link(listing_path, dir / "other-name.out");
    if (kind == Kind::kOtherOwner) {
      ASSERT_EQ(chown(listing_path.c_str(), 65534, 65534), 0);
    }
    const ino_t inode = status_of(written).st_ino;
    if (kind == Kind::kReadOnlyDirectory) {
      ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    }

    ReplacingFileSink listing(listing_path.string());
    ASSERT_EQ(listing.open_for_image((dir / "prog.bas").string()),
              ReplacingFileSink::Opened::kOpened)
        << static_cast<int>(kind);
    ASSERT_TRUE(write_text(listing, "10 END \r\n"));
    ASSERT_TRUE(listing.commit()) << static_cast<int>(kind);
    if (kind == Kind::kReadOnlyDirectory) {
      chmod(dir.path().c_str(), 0755);
    }

    EXPECT_EQ(test::text(test::read_file(written)), "10 END \r\n") << static_cast<int>(kind);
    EXPECT_EQ(status_of(written).st_ino, inode) << static_cast<int>(kind);
    if (kind == Kind::kSymbolicLink) {
      EXPECT_TRUE(fs::is_symlink(listing_path));
    }
    if (kind == Kind::kHardLink) {
      EXPECT_EQ(test::text(test::read_file(dir / "other-name.out")), "10 END \r\n");
    }
    if (kind == Kind::kOtherOwner) {
      EXPECT_EQ(status_of(written).st_uid, 65534u);
    }
  }
}

// What a signal leaves of a run that writes a listing, its temporary
// registered with the command's signal handling as the terminal does: the
// earlier listing always, and nothing else, but for what no handler can
// help (SIGKILL).
TEST(ReplacingFileSinkDeathTest, SignalLeavesTheEarlierListingAndAKillOnlyWhatNoHandlerCanRemove) {
  // Forked, not started anew, so that the child writes into this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  enum class When { kMidWrite, kBeforeRename };
  const std::string text = "10 END \r\n";
  for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
    for (When when : {When::kMidWrite, When::kBeforeRename}) {
      for (int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        test::TempDir dir;
        test::write_file(dir / "prog.out", {'o', 'l', 'd'});
        const bool unnamed =
            temporary == Temporary::kUnnamedWhereOffered && unnamed_temporaries_in(dir.path());
        EXPECT_EXIT(
            {
              struct rlimit no_core {};
              setrlimit(RLIMIT_CORE, &no_core);
              std::signal(signal, SIG_DFL);  // as a run starts, whatever this test was given
              prepare_signals();
              ReplacingFileSink::Options options = options_for(temporary);
              options.on_temporary = remove_on_signal;
              Replacement listing((dir / "prog.out").string(), options,
                                  calls_through([&](Call call) {
                                    if (when == When::kBeforeRename && call == Call::kRename)
                                      std::raise(signal);
                                    return 0;
                                  }));
              if (listing.open((dir / "prog.bas").string()) != ReplacingFileSink::Opened::kOpened)
                std::_Exit(3);
              if (!write_text(listing, text)) std::_Exit(4);
              if (when == When::kMidWrite) std::raise(signal);
              listing.commit();
              std::_Exit(5);
            },
            ::testing::KilledBySignal(signal), "");
        const std::string what = std::string(strsignal(signal)) + ", " + describe(temporary) +
                                 (when == When::kMidWrite ? ", mid-write" : ", before the rename");
        EXPECT_EQ(test::read_file(dir / "prog.out"), (Bytes{'o', 'l', 'd'})) << what;
        std::set<std::string> left = names_in(dir.path());
        left.erase("prog.out");
        if (signal != SIGKILL || (when == When::kMidWrite && unnamed)) {
          EXPECT_TRUE(left.empty()) << what << ": " << *left.begin();
        } else {
          // A named temporary, or the whole listing named and not yet renamed.
          ASSERT_EQ(left.size(), 1u) << what;
          const std::string name = *left.begin();
          EXPECT_TRUE(name.starts_with(".pelmora-") && name.ends_with(".tmp")) << what << name;
          EXPECT_EQ(test::text(test::read_file(dir / name)), text) << what;
        }
      }
    }
  }
}

// Threads that write listings come and go (each batch of images listed at
// once starts its own): a signal removes the temporaries of those at work,
// however many have been before them and however many are at work.
TEST(ReplacingFileSinkDeathTest, SignalRemovesTheTemporariesOfAnyNumberOfThreads) {
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir dir;
  constexpr int kEarlierThreads = 40;
  constexpr int kAtWork = 12;
  struct Shared {
    std::string folder;
    int number = 0;
    std::atomic<int> ready{0};
  };
  // Makes temporary NUMBER the way a listing does: registered first, then
  // made, then told made; one of the earlier threads removes it again.
  const auto body = [](void* context) {
    Shared& shared = *static_cast<Shared*>(context);
    const std::string path = shared.folder + "/t" + std::to_string(shared.number) + ".tmp";
    remove_on_signal(path);
    std::ofstream(path).put('x');
    remove_on_signal(path);
    if (shared.number < kEarlierThreads) {
      std::remove(path.c_str());
      remove_on_signal("");
      return;
    }
    shared.ready.fetch_add(1);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  };
  EXPECT_EXIT(
      {
        std::signal(SIGTERM, SIG_DFL);
        prepare_signals();
        std::vector<Shared> shared(kEarlierThreads + kAtWork);
        for (int i = 0; i < kEarlierThreads; ++i) {
          shared[i].folder = dir.path().string();
          shared[i].number = i;
          HelperThread thread;
          if (!thread.start(body, &shared[i])) std::_Exit(3);
        }
        std::vector<HelperThread> at_work(kAtWork);
        for (int i = kEarlierThreads; i < kEarlierThreads + kAtWork; ++i) {
          shared[i].folder = dir.path().string();
          shared[i].number = i;
          if (!at_work[i - kEarlierThreads].start(body, &shared[i])) std::_Exit(4);
        }
        for (int i = kEarlierThreads; i < kEarlierThreads + kAtWork; ++i) {
          while (shared[i].ready.load() == 0) std::this_thread::yield();
        }
        std::raise(SIGTERM);
        std::_Exit(5);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
}

TEST(ReplacingFileSink, LinkOfAnotherUserIsRefusedWithItsNameAndNothingIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a link that belongs to another user";
  test::TempDir dir;
  test::write_file(dir / "notes.txt", {'m', 'i', 'n', 'e'});
  fs::create_symlink("notes.txt", dir / "prog.out");
  ASSERT_EQ(lchown((dir / "prog.out").c_str(), 65534, 65534), 0);
  const std::string listing_path = (dir / "prog.out").string();
  ListingFile file((dir / "prog.bas").string(), listing_path);
  const Bytes image = test::image_with_records(test::record(10, {0xFE, 0x5A, 0x0D}));
  MemorySource source(image);
  test::TextConsole console;
  const int status =
      list_open_image({"prog.bas", listing_path, listing_path}, source, file, console).exit_status;
  EXPECT_EQ(console.text(), "Output file : " + listing_path + "\nError: " + listing_path +
                                " is a link that belongs to another user.\n");
  EXPECT_EQ(status, kExitFatal);
  EXPECT_EQ(test::read_file(dir / "notes.txt"), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_TRUE(fs::is_symlink(dir / "prog.out"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"notes.txt", "prog.out"}));
}

TEST(ReplacingFileSink, NameSwappedBetweenItsCheckAndItsOpenRedirectsNothing) {
  // Another user's hand on a directory they may write: once the name has
  // been checked, it is swapped for a link to a file of ours, or to where
  // they would have one made. Whatever the name was: nothing (and the
  // directory refuses new files), a hard-linked file, our own link.
  enum class Was { kNothing, kHardLinkedFile, kOwnLink };
  for (Was was : {Was::kNothing, Was::kHardLinkedFile, Was::kOwnLink}) {
    for (const char* swapped_to : {"notes.txt", "planted.txt"}) {
      for (bool foreign : {false, true}) {
        if (foreign && geteuid() != 0) continue;  // only root can give a link away
        test::TempDir dir;
        const Bytes notes = {'n', 'o', 't', 'e', 's'};
        const Bytes old = {'o', 'l', 'd'};
        test::write_file(dir / "notes.txt", notes);
        if (was == Was::kHardLinkedFile) {
          test::write_file(dir / "prog.out", old);
          fs::create_hard_link(dir / "prog.out", dir / "other.out");
        } else if (was == Was::kOwnLink) {
          test::write_file(dir / "other.out", old);
          fs::create_symlink("other.out", dir / "prog.out");
        }
        Replacement listing((dir / "prog.out").string(), {}, calls_through([&](Call call) {
                              if (call == Call::kCreateUnnamed || call == Call::kCreateNamed)
                                return EACCES;
                              if (call == Call::kOpenInPlace) {
                                fs::remove(dir / "prog.out");
                                fs::create_symlink(swapped_to, dir / "prog.out");
                                if (foreign) lchown((dir / "prog.out").c_str(), 65534, 65534);
                              }
                              return 0;
                            }));
        const std::string what = std::to_string(static_cast<int>(was)) + ", swapped to " +
                                 swapped_to + (foreign ? ", another user's link" : "");
        const ReplacingFileSink::Opened opened = listing.open((dir / "prog.bas").string());
        EXPECT_EQ(opened, foreign ? ReplacingFileSink::Opened::kForeignLink
                                  : ReplacingFileSink::Opened::kCannotCreate)
            << what;
        if (opened == ReplacingFileSink::Opened::kOpened) {
          write_text(listing, "10 END \r\n");
          listing.commit();
        }
        EXPECT_EQ(test::read_file(dir / "notes.txt"), notes) << what;
        EXPECT_FALSE(fs::exists(dir / "planted.txt")) << what;
        if (was != Was::kNothing) {
          EXPECT_EQ(test::read_file(dir / "other.out"), old) << what;
        }
      }
    }
  }
}

// flock's view of a file from another open file description.
bool locked_by_someone_else(const fs::path& path) {
  const int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) return false;
  const bool locked = flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(probe);
  return locked;
}

TEST(ReplacingFileSink, WriterInPlaceHoldsALockUntilItsListingIsWhole) {
  // Writers in place take turns; a replacement needs no lock (the rename does it).
  for (bool in_place : {true, false}) {
    test::TempDir dir;
    test::write_file(dir / "prog.out", {'o', 'l', 'd'});
    if (in_place) fs::create_hard_link(dir / "prog.out", dir / "other.out");
    ReplacingFileSink listing((dir / "prog.out").string());
    ASSERT_EQ(listing.open_for_image((dir / "prog.bas").string()),
              ReplacingFileSink::Opened::kOpened);
    EXPECT_EQ(locked_by_someone_else(dir / "prog.out"), in_place);
    ASSERT_TRUE(write_text(listing, "10 END \r\n"));
    EXPECT_EQ(locked_by_someone_else(dir / "prog.out"), in_place);
    ASSERT_TRUE(listing.commit());
    EXPECT_FALSE(locked_by_someone_else(dir / "prog.out"));
    EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), "10 END \r\n");
  }
}

// Whether /proc/locks shows a flock of this process's, held or (waiting)
// asked for.
bool flock_shown(bool waiting) {
  std::ifstream locks("/proc/locks");
  const std::string pid = " " + std::to_string(getpid()) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" FLOCK ") != std::string::npos && line.find(pid) != std::string::npos &&
        (line.find("->") != std::string::npos) == waiting)
      return true;
  }
  return false;
}

TEST(ReplacingFileSink, WriterInPlaceTruncatesOnlyOnceItHasTheLock) {
  test::TempDir dir;
  test::write_file(dir / "prog.out", {'o', 'l', 'd'});
  fs::create_hard_link(dir / "prog.out", dir / "other.out");
  const int holder = open((dir / "prog.out").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  if (!flock_shown(false)) {
    close(holder);
    GTEST_SKIP() << "/proc/locks does not show flock locks here";
  }
  std::atomic<bool> opened = false;
  ReplacingFileSink listing((dir / "prog.out").string());
  std::thread writer([&] {
    EXPECT_EQ(listing.open_for_image((dir / "prog.bas").string()),
              ReplacingFileSink::Opened::kOpened);
    opened = true;
  });
  // Until the writer waits for the lock, or (wrongly) went on without it.
  while (!opened && !flock_shown(true)) std::this_thread::yield();
  EXPECT_FALSE(opened) << "the listing was opened while another held its lock";
  EXPECT_EQ(test::read_file(dir / "prog.out"), (Bytes{'o', 'l', 'd'}));
  flock(holder, LOCK_UN);
  writer.join();
  close(holder);
  ASSERT_TRUE(write_text(listing, "10 END \r\n"));
  ASSERT_TRUE(listing.commit());
  EXPECT_EQ(test::text(test::read_file(dir / "other.out")), "10 END \r\n");
}

#endif

}  // namespace
}  // namespace pelmora
