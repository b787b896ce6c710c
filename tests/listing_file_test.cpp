// The listing file in process: an earlier listing is replaced only by a
// whole one, or written in place where a rename would change what the user
// has (POSIX only).
#include "driver/listing_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "driver/run.h"
#include "driver/signals.h"
#include "faults.h"
#include "run_binary.h"
#include "test_image.h"
#include "text_console.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using Temporary = ListingFile::Temporary;

// A set, because directory order is unspecified. Comparing the whole set also catches a temporary
// left behind under any name.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Uses lstat, so a symbolic link is described itself and not the file it leads to. On failure the
// test is marked failed and the zeroed struct is returned.
struct stat status_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

bool write_text(Sink& sink, const std::string& text) {
  return sink.write(std::span(text.data(), text.size()));
}

const char* describe(Temporary temporary) {
  return temporary == Temporary::kNamed ? "named temporary" : "unnamed temporary";
}

// Under the common umask of 022 a new file would get 0644, so the 0640 found at the end has to
// come from the listing that was replaced.
TEST(ListingFile, ReplacesTheEarlierListingOnlyOnceWholeKeepingItsPermissionBits) {
  for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
    test::TempDir dir;
    test::write_file(dir / "prog.bas", {1});
    test::write_file(dir / "prog.out", {'o', 'l', 'd'});
    ASSERT_EQ(chmod((dir / "prog.out").c_str(), 0640), 0);
    ListingFile listing((dir / "prog.bas").string(), (dir / "prog.out").string(), temporary);
    ASSERT_EQ(listing.create(), ListingTarget::Created::kCreated) << describe(temporary);
    ASSERT_TRUE(write_text(listing.sink(), "10 PRINT A\r\n"));
    // Until it is finished, the earlier listing is all there is to see.
    EXPECT_EQ(test::read_file(dir / "prog.out"), (Bytes{'o', 'l', 'd'})) << describe(temporary);
    ASSERT_TRUE(listing.finish()) << describe(temporary);
    EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), "10 PRINT A\r\n");
    EXPECT_EQ(status_of(dir / "prog.out").st_mode & 07777, 0640u) << describe(temporary);
    // The temporary must be gone from the directory once finish() has returned.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"prog.bas", "prog.out"}));
  }
}

// A listing where there was none gets the bits any new file gets under the
// process's umask, with either kind of temporary.
TEST(ListingFile, NewListingTakesTheUmask) {
  // The bits are 0666 without those in the mask: 0644 for 022, 0600 for 077 and 0666 for 0.
  for (const mode_t mask : {022, 077, 0}) {
    for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
      test::TempDir dir;
      const mode_t before = umask(mask);
      ListingFile listing((dir / "prog.bas").string(), (dir / "prog.out").string(), temporary);
      const bool created = listing.create() == ListingTarget::Created::kCreated;
      // Each step runs only if the one before it succeeded, and the outcome is kept in a bool
      // rather than asserted here.
      const bool finished = created && write_text(listing.sink(), "1 A\r\n") && listing.finish();
      // Put back before the assertion, which returns from the test on failure and would leave the
      // changed mask to later tests.
      umask(before);
      ASSERT_TRUE(finished) << describe(temporary);
      EXPECT_EQ(status_of(dir / "prog.out").st_mode & 07777, 0666u & ~mask)
          << describe(temporary) << ", umask " << mask;
    }
  }
}

TEST(ListingFile, RoomSetAsideForAnExpectedSizeIsGivenBack) {
  for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
    test::TempDir dir;
    ListingFile listing((dir / "prog.bas").string(), (dir / "prog.out").string(), temporary);
    // The expected size has to be given before create() to have a bearing on the file it makes. It
    // is far above the 100000 bytes then written.
    listing.expect_size(64 * 1024 * 1024);
    ASSERT_EQ(listing.create(), ListingTarget::Created::kCreated);
    const std::string text(100000, 'L');
    ASSERT_TRUE(write_text(listing.sink(), text));
    ASSERT_TRUE(listing.finish());
    // Both figures are needed: space reserved past the end of a file does not show in st_size, but
    // it does in st_blocks, which counts units of 512 bytes. The listing needs about 196 of them,
    // and the 1 MiB bound leaves room for a file system's rounding.
    const struct stat status = status_of(dir / "prog.out");
    EXPECT_EQ(status.st_size, 100000) << describe(temporary);
    // Blocks for the listing itself, not for the 64 MiB expected.
    EXPECT_LT(status.st_blocks * 512, 1024 * 1024) << describe(temporary);
  }
}

TEST(ListingFile, FailedRunLeavesTheEarlierListingByteForByteAndNoTemporary) {
  Bytes records;
  // Each line lists as at least 11 bytes, so the whole takes over 400000 and the limit of 100000
  // set below falls well inside it.
  for (unsigned i = 0; i < 40000; ++i) {
    const Bytes line = test::record(i % 65536, {0xFE, 0x60, 'A', 0x0D});
    records.insert(records.end(), line.begin(), line.end());
  }
  const Bytes image = test::image_with_records(records);
  const Bytes earlier = {'1', '0', ' ', 'E', 'N', 'D', ' ', '\r', '\n'};
  for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
    for (bool had_listing : {true, false}) {
      test::TempDir dir;
      if (had_listing) test::write_file(dir / "prog.out", earlier);
      const std::string listing_path = (dir / "prog.out").string();
      // The image path is just a name here: the bytes come from memory, so prog.bas never exists
      // in the directory and is not expected among the files left.
      const ListingNames names{(dir / "prog.bas").string(), listing_path, listing_path};
      ListingFile file(names.image, listing_path, temporary);
      test::FailingAfter listing(file, 100000);
      MemorySource source(image);
      test::TextConsole console;
      EXPECT_EQ(list_open_image(names, source, listing, console).exit_status, kExitWriteFailed);
      // With no earlier listing the directory must end up empty, since a partial listing may not
      // appear under the final name either.
      std::set<std::string> left;
      if (had_listing) {
        EXPECT_EQ(test::read_file(dir / "prog.out"), earlier) << describe(temporary);
        left.insert("prog.out");
      }
      EXPECT_EQ(names_in(dir.path()), left) << describe(temporary);
    }
  }
}

TEST(ListingFile, WritesInPlaceWhereARenameWouldChangeWhatTheUserHas) {
  enum class Kind { kSymbolicLink, kHardLink, kOtherOwner, kReadOnlyDirectory };
  // In each case a rename would lose something: the link, the tie to the other name, or the owner.
  // In the read-only directory it could not be done at all.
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
      // The target is relative, so it is looked up in the directory that holds the link.
      fs::create_symlink("kept.txt", listing_path);
    } else {
      test::write_file(listing_path, {'o', 'l', 'd'});
    }
    if (kind == Kind::kHardLink) fs::create_hard_link(listing_path, dir / "other-name.out");
    if (kind == Kind::kOtherOwner) {
      // Any owner other than root will do; a file newly made by this process would belong to root.
      ASSERT_EQ(chown(listing_path.c_str(), 65534, 65534), 0);
    }
    // A rename would put another inode under the name, so finding this number again shows that the
    // same file was written.
    const ino_t inode = status_of(written).st_ino;
    if (kind == Kind::kReadOnlyDirectory) {
      // No file can be made or renamed in the directory now, but the file already in it can still
      // be opened for writing.
      ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    }

    ListingFile listing((dir / "prog.bas").string(), listing_path.string());
    ASSERT_EQ(listing.create(), ListingTarget::Created::kCreated) << static_cast<int>(kind);
    ASSERT_TRUE(write_text(listing.sink(), "10 END \r\n"));
    ASSERT_TRUE(listing.finish()) << static_cast<int>(kind);
    // Write permission comes back once the listing is finished, so that the directory's files can
    // be removed again.
    if (kind == Kind::kReadOnlyDirectory) {
      chmod(dir.path().c_str(), 0755);
    }

    EXPECT_EQ(test::text(test::read_file(written)), "10 END \r\n") << static_cast<int>(kind);
    EXPECT_EQ(status_of(written).st_ino, inode) << static_cast<int>(kind);
    if (kind == Kind::kSymbolicLink) {
      EXPECT_TRUE(fs::is_symlink(listing_path));
    }
    if (kind == Kind::kHardLink) {
      // After a rename this name would still hold the old text.
      EXPECT_EQ(test::text(test::read_file(dir / "other-name.out")), "10 END \r\n");
    }
    if (kind == Kind::kOtherOwner) {
      EXPECT_EQ(status_of(written).st_uid, 65534u);
    }
  }
}

// What a signal leaves of a run that writes a listing: the earlier listing
// always, and nothing else, but for what no handler can help (SIGKILL).
TEST(ListingFileDeathTest, SignalLeavesTheEarlierListingAndAKillOnlyWhatNoHandlerCanRemove) {
  // Forked, not started anew, so that the child writes into this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The two moments differ in what is on disk: mid-write the temporary may have no name yet, while
  // before the rename the finished listing has one.
  enum class When { kMidWrite, kBeforeRename };
  const std::string text = "10 END \r\n";
  for (Temporary temporary : {Temporary::kUnnamedWhereOffered, Temporary::kNamed}) {
    for (When when : {When::kMidWrite, When::kBeforeRename}) {
      for (int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        test::TempDir dir;
        test::write_file(dir / "prog.out", {'o', 'l', 'd'});
        // Asking for an unnamed temporary is not enough, as the file system must offer it too.
        // Where it does not, the run is judged like one with a named temporary.
        const bool unnamed = temporary == Temporary::kUnnamedWhereOffered &&
                             test::unnamed_temporaries_offered(dir.path());
        // The child has to die of the signal itself. An exit code means it did not: 3 if create()
        // failed, 4 if the write failed, 5 if it lived through the signal. _Exit runs no
        // destructors, so the child's copies of dir and listing clean up nothing before the parent
        // looks.
        EXPECT_EXIT(
            {
              struct rlimit no_core {};
              setrlimit(RLIMIT_CORE, &no_core);
              std::signal(signal, SIG_DFL);  // as a run starts, whatever this test was given
              prepare_signals();
              ListingFile listing((dir / "prog.bas").string(), (dir / "prog.out").string(),
                                  temporary);
              listing.set_seam([&](ReplacementStep step) {
                // The seam is called as a step is about to happen, so the signal arrives with the
                // listing complete and the earlier one still under its name.
                if (when == When::kBeforeRename && step == ReplacementStep::kRename)
                  std::raise(signal);
                // Zero lets the step go ahead; an errno value would make it fail.
                return 0;
              });
              if (listing.create() != ListingTarget::Created::kCreated) std::_Exit(3);
              if (!write_text(listing.sink(), text)) std::_Exit(4);
              if (when == When::kMidWrite) std::raise(signal);
              listing.finish();
              std::_Exit(5);
            },
            ::testing::KilledBySignal(signal), "");
        const std::string what = std::string(strsignal(signal)) + ", " + describe(temporary) +
                                 (when == When::kMidWrite ? ", mid-write" : ", before the rename");
        EXPECT_EQ(test::read_file(dir / "prog.out"), (Bytes{'o', 'l', 'd'})) << what;
        std::set<std::string> left = names_in(dir.path());
        left.erase("prog.out");
        // A handler can remove the temporary for every signal here but SIGKILL. After SIGKILL the
        // directory is still clean if the file had no name, because the kernel frees such a file
        // when its last descriptor closes.
        if (signal != SIGKILL || (when == When::kMidWrite && unnamed)) {
          // The name is read only if the check fails, when the set has at least one element.
          EXPECT_TRUE(left.empty()) << what << ": " << *left.begin();
        } else {
          // A named temporary, or the whole listing named and not yet renamed.
          ASSERT_EQ(left.size(), 1u) << what;
          const std::string name = *left.begin();
          EXPECT_TRUE(name.starts_with(".pelmora-") && name.ends_with(".tmp")) << what << name;
          // The text is complete even when the kill came mid-write, so what was given to the sink
          // must have reached the file and not a buffer that died with the process.
          EXPECT_EQ(test::text(test::read_file(dir / name)), text) << what;
        }
      }
    }
  }
}

TEST(ListingFile, LinkOfAnotherUserIsRefusedWithItsNameAndNothingIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a link that belongs to another user";
  test::TempDir dir;
  test::write_file(dir / "notes.txt", {'m', 'i', 'n', 'e'});
  fs::create_symlink("notes.txt", dir / "prog.out");
  // lchown changes the link and not notes.txt, which stays ours. The file could be written; it is
  // the owner of the link that decides.
  ASSERT_EQ(lchown((dir / "prog.out").c_str(), 65534, 65534), 0);
  const std::string listing_path = (dir / "prog.out").string();
  ListingFile file((dir / "prog.bas").string(), listing_path);
  const Bytes image = test::image_with_records(test::record(10, {0xFE, 0x5A, 0x0D}));
  MemorySource source(image);
  test::TextConsole console;
  const int status =
      list_open_image({"prog.bas", listing_path, listing_path}, source, file, console).exit_status;
  // The console shows the path as given, and the error names the link rather than the file it
  // leads to.
  EXPECT_EQ(console.text(), "Output file : " + listing_path + "\nError: " + listing_path +
                                " is a link that belongs to another user.\n");
  EXPECT_EQ(status, kExitFatal);
  // The target is intact, the link is still there and no temporary was made beside them.
  EXPECT_EQ(test::read_file(dir / "notes.txt"), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_TRUE(fs::is_symlink(dir / "prog.out"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"notes.txt", "prog.out"}));
}

TEST(ListingFile, NameSwappedBetweenItsCheckAndItsOpenRedirectsNothing) {
  // Another user's hand on a directory they may write: once the name has
  // been checked, it is swapped for a link to a file of ours, or to where
  // they would have one made. Whatever the name was: nothing (and the
  // directory refuses new files), a hard-linked file, our own link.
  enum class Was { kNothing, kHardLinkedFile, kOwnLink };
  for (Was was : {Was::kNothing, Was::kHardLinkedFile, Was::kOwnLink}) {
    // Of the two targets, notes.txt exists and could be overwritten, while planted.txt does not
    // and could be created through the link.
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
        ListingFile listing((dir / "prog.bas").string(), (dir / "prog.out").string());
        listing.set_seam([&](ReplacementStep step) {
          // Both ways to make a temporary fail as they would in a directory closed to new files,
          // which drives create() to open the name in place.
          if (step == ReplacementStep::kCreateUnnamed || step == ReplacementStep::kCreateNamed)
            return EACCES;
          // This step comes after the name was checked and before it is opened, the one moment at
          // which a swap could go unnoticed.
          if (step == ReplacementStep::kOpenInPlace) {
            // Removes just this name: a hard-linked file lives on as other.out, a link goes
            // without its target, and where there was nothing the call returns false and does not
            // throw.
            fs::remove(dir / "prog.out");
            fs::create_symlink(swapped_to, dir / "prog.out");
            if (foreign) lchown((dir / "prog.out").c_str(), 65534, 65534);
          }
          return 0;
        });
        const std::string what = std::to_string(static_cast<int>(was)) + ", swapped to " +
                                 swapped_to + (foreign ? ", another user's link" : "");
        const ListingTarget::Created created = listing.create();
        // The owner of the new link decides the result: another user's link is reported as
        // foreign, while our own gives the plain failure to create.
        EXPECT_EQ(created, foreign ? ListingTarget::Created::kForeignLink
                                   : ListingTarget::Created::kCannotCreate)
            << what;
        // If create() did succeed, the listing is written all the same, so that the checks below
        // show which file the lines went to.
        if (created == ListingTarget::Created::kCreated) {
          write_text(listing.sink(), "10 END \r\n");
          listing.finish();
        }
        EXPECT_EQ(test::read_file(dir / "notes.txt"), notes) << what;
        EXPECT_FALSE(fs::exists(dir / "planted.txt")) << what;
        // The file other.out is not made in the case where the name was nothing.
        if (was != Was::kNothing) {
          EXPECT_EQ(test::read_file(dir / "other.out"), old) << what;
        }
      }
    }
  }
}

// flock's view of a file from another open file description.
bool locked_by_someone_else(const fs::path& path) {
  // flock ties a lock to the open file description, so a second open conflicts with the first even
  // within one process. A file that cannot be opened counts as not locked.
  const int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) return false;
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; other errors do
  // not count as locked.
  const bool locked = flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  // Closing also drops the lock if the probe got it, so looking does not block the next writer.
  close(probe);
  return locked;
}

TEST(ListingFile, WriterInPlaceHoldsALockUntilItsListingIsWhole) {
  // Writers in place take turns; a replacement needs no lock (the rename does it).
  for (bool in_place : {true, false}) {
    test::TempDir dir;
    test::write_file(dir / "prog.out", {'o', 'l', 'd'});
    // The second name is what makes the listing be written in place; without it the file is
    // replaced.
    if (in_place) fs::create_hard_link(dir / "prog.out", dir / "other.out");
    ListingFile listing((dir / "prog.bas").string(), (dir / "prog.out").string());
    ASSERT_EQ(listing.create(), ListingTarget::Created::kCreated);
    // The lock is there as soon as create() returns, before the first line is written, and it is
    // gone after finish(). A replacement shows none at any of the three checks.
    EXPECT_EQ(locked_by_someone_else(dir / "prog.out"), in_place);
    ASSERT_TRUE(write_text(listing.sink(), "10 END \r\n"));
    EXPECT_EQ(locked_by_someone_else(dir / "prog.out"), in_place);
    ASSERT_TRUE(listing.finish());
    EXPECT_FALSE(locked_by_someone_else(dir / "prog.out"));
    EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), "10 END \r\n");
  }
}

// Whether /proc/locks shows a flock of this process's, held or (waiting)
// asked for.
bool flock_shown(bool waiting) {
  std::ifstream locks("/proc/locks");
  // The spaces keep a pid of 123 from matching within 1234.
  const std::string pid = " " + std::to_string(getpid()) + " ";
  for (std::string line; std::getline(locks, line);) {
    // A request still waiting is shown with "->" in its line, and a lock that is held has none. If
    // the file cannot be read, the loop does not run and the answer is false.
    if (line.find(" FLOCK ") != std::string::npos && line.find(pid) != std::string::npos &&
        (line.find("->") != std::string::npos) == waiting)
      return true;
  }
  return false;
}

TEST(ListingFile, WriterInPlaceTruncatesOnlyOnceItHasTheLock) {
  test::TempDir dir;
  test::write_file(dir / "prog.out", {'o', 'l', 'd'});
  fs::create_hard_link(dir / "prog.out", dir / "other.out");
  // A descriptor opened for reading is enough for an exclusive flock, and this one stands for
  // another writer at work.
  const int holder = open((dir / "prog.out").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  // Checked before the writer starts, because the loop below waits to see a lock request. Where
  // such locks are not shown, it would spin for ever with the writer blocked in create().
  if (!flock_shown(false)) {
    close(holder);
    GTEST_SKIP() << "/proc/locks does not show flock locks here";
  }
  // Atomic, as the writer thread sets it while this thread polls it.
  std::atomic<bool> created = false;
  ListingFile listing((dir / "prog.bas").string(), (dir / "prog.out").string());
  // create() is expected to block, so it needs a thread of its own while this one looks on and
  // later lets go of the lock.
  std::thread writer([&] {
    EXPECT_EQ(listing.create(), ListingTarget::Created::kCreated);
    created = true;
  });
  // Until the writer waits for the lock, or (wrongly) went on without it.
  while (!created && !flock_shown(true)) std::this_thread::yield();
  EXPECT_FALSE(created) << "the listing was created while another held its lock";
  // The old text is still whole while the writer waits, so opening the file must not have
  // truncated it.
  EXPECT_EQ(test::read_file(dir / "prog.out"), (Bytes{'o', 'l', 'd'}));
  // Unlocking lets create() return. The join has to come after it, or both threads would wait for
  // each other.
  flock(holder, LOCK_UN);
  writer.join();
  close(holder);
  // The listing is used here only after the join, so two threads never work on it at once.
  ASSERT_TRUE(write_text(listing.sink(), "10 END \r\n"));
  ASSERT_TRUE(listing.finish());
  // Read through the other name, which shows that the lines went into the same file.
  EXPECT_EQ(test::text(test::read_file(dir / "other.out")), "10 END \r\n");
}

}  // namespace
}  // namespace pelmora
