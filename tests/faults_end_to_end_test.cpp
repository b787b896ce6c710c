// Runs of the built pelmora under real faults: signals, resource limits, a
// reader that goes away, and runs at the same time. The earlier listing
// must survive each failure whole.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "listing_compare.h"
#include "run_binary.h"
#include "sanitized.h"
#include "test_image.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

const std::string kWorking = "\nNow working...\n";
const Bytes kEarlier = {'1', ' ', 'O', 'L', 'D', '\r', '\n'};

// Records whose listing lines hold `letter`, some 7 bytes each.
Bytes records_of(std::size_t count, char letter) {
  Bytes records;
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes line = test::record(static_cast<unsigned>(i % 65536),
                                    {0xFE, 0x60, static_cast<unsigned char>(letter), 0x0D});
    records.insert(records.end(), line.begin(), line.end());
  }
  return records;
}

std::string listing_of(std::size_t count, char letter) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += std::to_string(i % 65536) + " PRINT " + letter + "\r\n";
  return text;
}

// A console without the warning that a damaged image adds at its end (the
// images here number their lines past 65535, so that they start again at
// 0: line-order damage).
std::string without_warning(const std::string& console) {
  const std::size_t last = console.rfind("\npelmora: ");
  if (last == std::string::npos || !console.ends_with(" lists them\n")) return console;
  return console.substr(0, last + 1);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

void feed(int fd, const Bytes& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
    ASSERT_GT(put, 0);
    at += static_cast<std::size_t>(put);
  }
}

// No core files from the runs that a signal such as SIGQUIT ends.
void no_core_files() {
  struct rlimit none {};
  setrlimit(RLIMIT_CORE, &none);
}

TEST(FaultsEndToEnd, KilledRunLeavesTheEarlierListingAndNothingElse) {
  std::signal(SIGPIPE, SIG_IGN);  // the run may go while the image is still fed to it
  no_core_files();
  const Bytes header_and_preamble = test::image_with_records({});
  for (int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
    test::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "prog.bas").c_str(), 0600), 0);
    test::write_file(dir / "prog.out", kEarlier);
    test::Started run(dir.path(), {"prog"});
    // The image comes through a pipe: part of it now, the rest never. The
    // run has listed most of what it was given by the time that is taken.
    const int fd = open((dir / "prog.bas").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    feed(fd, test::concat({header_and_preamble, records_of(300000, 'A')}));
    run.kill(signal);
    const test::RunResult result = run.wait();
    close(fd);
    EXPECT_EQ(result.signal, signal) << result.console;
    EXPECT_EQ(test::read_file(dir / "prog.out"), kEarlier) << strsignal(signal);
    std::set<std::string> left = names_in(dir.path());
    left.erase("prog.bas");
    left.erase("prog.out");
    // Only a named temporary outlives SIGKILL, where no unnamed one is offered.
    const bool named_left = signal == SIGKILL && !test::unnamed_temporaries_offered(dir.path());
    EXPECT_EQ(left.size(), named_left ? 1u : 0u) << strsignal(signal);
  }
}

// Images of some hundred records each, for runs that list many at once.
void write_many_images(const fs::path& disk, std::size_t count) {
  fs::create_directory(disk);
  for (std::size_t i = 0; i < count; ++i)
    test::write_file(disk / ("img" + std::to_string(i) + ".bas"),
                     test::image_with_records(records_of(100 + i % 200, 'A')));
}

// What a run over write_many_images() left: listings whole or absent, and
// the temporaries left (their names).
std::vector<std::string> temporaries_left(const fs::path& dir, std::size_t count,
                                          const std::string& what) {
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".pelmora-")) left.push_back(entry.path().string());
    if (!name.ends_with(".out")) continue;
    const std::size_t i = std::stoul(name.substr(3));
    EXPECT_LT(i, count) << what;
    EXPECT_EQ(test::text(test::read_file(entry.path())), listing_of(100 + i % 200, 'A'))
        << what << ": " << name;
  }
  return left;
}

TEST(FaultsEndToEnd, SignalAtAnyMomentOfARunOfManyImagesLeavesNoTemporary) {
  // Many small images are listed on several threads at once, each into a
  // temporary of its own; a signal at a random moment must leave none of
  // them, whether they are unnamed until whole or named from the start
  // (where no unnamed file can be had: here with /proc hidden, in a mount
  // namespace of this test's own, as root alone may).
  no_core_files();
  const std::size_t count = 1000;
  test::TempDir dir;
  write_many_images(dir / "disk", count);
  std::mt19937 random(20261220);
  for (bool named : {false, true}) {
#ifdef PELMORA_SANITIZED
    // A sanitizer reads its options and the threads' list in /proc: with
    // it hidden, the leak checker fails every run at its end.
    if (named) {
      std::cout << "named temporaries not tried: a sanitized build needs /proc\n";
      break;
    }
#endif
    if (named && (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
                  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                  mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0)) {
      std::cout << "named temporaries not tried: no mount namespace to hide /proc in\n";
      break;
    }
    // How long a whole run takes here, for the moments to fall within it.
    const auto start = std::chrono::steady_clock::now();
    test::Started whole(dir.path(), {"-q", "-d", "out", "disk"});
    ASSERT_EQ(whole.wait().status, 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    fs::remove_all(dir / "out");
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int trial = 0; trial < 16; ++trial) {
      const int signal = signals[trial % 3];
      // Into a new folder, and over the listings of the run before.
      std::vector<std::string> args = {"-q", "disk"};
      if (trial % 2 == 0) args = {"-q", "-d", "out", "disk"};
      test::Started run(dir.path(), args);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % took.count()));
      run.kill(signal);
      const test::RunResult result = run.wait();
      const std::string what = std::string(named ? "named" : "unnamed") + " temporaries, trial " +
                               std::to_string(trial) + ", " + strsignal(signal);
      EXPECT_TRUE(result.signal == signal || result.status == 0) << what << result.console;
      const std::vector<std::string> left = temporaries_left(dir.path(), count, what);
      EXPECT_TRUE(left.empty()) << what << ": " << left.size() << " left, " << left.front();
      for (const std::string& path : left) fs::remove(path);  // each trial on its own
      if (trial % 2 == 0) fs::remove_all(dir / "out");
    }
    if (named) umount2("/proc", MNT_DETACH);
  }
}

TEST(FaultsEndToEnd, SignalIgnoredOnEntryStaysIgnored) {
  // nohup, and the background jobs of a script (trap ''): the run goes on.
  std::signal(SIGPIPE, SIG_IGN);
  const std::size_t lines = 300000;
  const Bytes image = test::image_with_records(records_of(lines, 'A'));
  const std::size_t half = image.size() / 2;
  for (const auto& [signal, trap] : {std::pair{SIGHUP, "HUP"}, std::pair{SIGINT, "INT"}}) {
    test::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "prog.bas").c_str(), 0600), 0);
    test::write_file(dir / "prog.out", kEarlier);
    test::Started run(dir.path(), {"prog"}, std::string("trap '' ") + trap + ";");
    const int fd = open((dir / "prog.bas").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    feed(fd, Bytes(image.begin(), image.begin() + static_cast<long>(half)));
    run.kill(signal);
    feed(fd, Bytes(image.begin() + static_cast<long>(half), image.end()));
    close(fd);
    const test::RunResult result = run.wait();
    EXPECT_EQ(result.status, 0) << trap << ": " << result.signal << "\n" << result.console;
    EXPECT_TRUE(without_warning(result.console).ends_with("Completed.\n"))
        << trap << ": " << result.console;
    EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), listing_of(lines, 'A')) << trap;
  }
}

TEST(FaultsEndToEnd, FileSizeLimitGivesCannotWriteAndKeepsTheEarlierListing) {
  test::TempDir dir;
  test::write_file(dir / "prog.bas", test::image_with_records(records_of(20000, 'A')));
  test::write_file(dir / "prog.out", kEarlier);
  const auto run = test::run_pelmora(dir.path(), {"prog"}, test::after("ulimit -f 64;"));
  EXPECT_EQ(run.console, test::console_through_output("prog.bas", "prog.out") + kWorking +
                             "Error: prog.out cannot write.\n" +
                             test::cause("prog.out", "File too large"));
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(test::read_file(dir / "prog.out"), kEarlier);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"prog.bas", "prog.out"}));
}

TEST(FaultsEndToEnd, ListingFifoWhoseReaderQuitsGivesCannotWrite) {
  test::TempDir dir;
  test::write_file(dir / "prog.bas", test::image_with_records(records_of(200000, 'A')));
  ASSERT_EQ(mkfifo((dir / "prog.out").c_str(), 0600), 0);
  std::thread reader([&] {
    const int fd = open((dir / "prog.out").c_str(), O_RDONLY);
    char first[10];
    if (fd >= 0 && read(fd, first, sizeof first) > 0) close(fd);
  });
  const auto run = test::run_pelmora(dir.path(), {"prog"});
  reader.join();
  EXPECT_EQ(run.console, test::console_through_output("prog.bas", "prog.out") + kWorking +
                             "Error: prog.out cannot write.\n" +
                             test::cause("prog.out", "Broken pipe"));
  EXPECT_EQ(run.status, 255);
}

TEST(FaultsEndToEnd, RunsAtTheSameTimeOnOneListingLeaveOneWholeListing) {
  // Two listings of different lengths (some 3 MB and 2 MB), so that the
  // runs overlap and a mix of the two cannot pass for either.
  const std::size_t lines_a = 400000;
  const std::size_t lines_b = 300000;
  const std::string first = listing_of(lines_a, 'A');
  const std::string second = listing_of(lines_b, 'B');
  // Replaced, or written in place through a symbolic or a hard link.
  enum class Mode { kReplace, kSymbolicLink, kHardLink };
  for (Mode mode : {Mode::kReplace, Mode::kSymbolicLink, Mode::kHardLink}) {
    test::TempDir dir;
    test::write_file(dir / "prog.bas", test::image_with_records(records_of(lines_a, 'A')));
    test::write_file(dir / "prog.txt", test::image_with_records(records_of(lines_b, 'B')));
    const fs::path written = dir / (mode == Mode::kReplace ? "prog.out" : "target.out");
    test::write_file(written, kEarlier);
    std::set<std::string> names = {"prog.bas", "prog.txt", "prog.out"};
    if (mode == Mode::kSymbolicLink) fs::create_symlink("target.out", dir / "prog.out");
    if (mode == Mode::kHardLink) fs::create_hard_link(dir / "target.out", dir / "prog.out");
    if (mode != Mode::kReplace) names.insert("target.out");
    for (int round = 0; round < 4; ++round) {
      fs::create_directory(dir / "a");
      fs::create_directory(dir / "b");
      test::Started one(dir / "a", {"../prog"});
      test::Started other(dir / "b", {"../prog.txt"});
      const test::RunResult results[] = {one.wait(), other.wait()};
      for (const test::RunResult& result : results) {
        EXPECT_EQ(result.status, 0) << result.console;
        EXPECT_TRUE(without_warning(result.console).ends_with("Completed.\n")) << result.console;
      }
      const std::string got = test::text(test::read_file(written));
      EXPECT_TRUE(got == first || got == second)
          << static_cast<int>(mode) << ": "
          << test::same_listing(got.starts_with("0 PRINT A") ? first : second, got).message();
      fs::remove_all(dir / "a");
      fs::remove_all(dir / "b");
      EXPECT_EQ(names_in(dir.path()), names);
      EXPECT_EQ(fs::is_symlink(dir / "prog.out"), mode == Mode::kSymbolicLink);
    }
  }
}

TEST(FaultsEndToEnd, ListingThatIsAnotherUsersLinkIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a link that belongs to another user";
  test::TempDir dir;
  test::write_file(dir / "prog.bas", test::image_with_records(records_of(10, 'A')));
  const Bytes notes = {'n', 'o', 't', 'e', 's'};
  test::write_file(dir / "notes.txt", notes);
  fs::create_symlink("notes.txt", dir / "prog.out");
  ASSERT_EQ(lchown((dir / "prog.out").c_str(), 65534, 65534), 0);
  const auto run = test::run_pelmora(dir.path(), {"prog"});
  EXPECT_EQ(run.console, test::console_through_output("prog.bas", "prog.out") +
                             "Error: prog.out is a link that belongs to another user.\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(test::read_file(dir / "notes.txt"), notes);
  EXPECT_TRUE(fs::is_symlink(dir / "prog.out"));
}

// Runs with the process's CPUs held to the first it may use, for as long as
// the object lives: pelmora then starts no helper thread.
class OneCpu {
 public:
  OneCpu() {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCpu() { sched_setaffinity(0, sizeof before_, &before_); }

 private:
  cpu_set_t before_;
};

// A run that must end by itself: killed after ten seconds, as a run that
// waits for a FIFO's other end would never end.
test::RunResult run_within_seconds(const fs::path& dir, const std::vector<std::string>& args) {
  test::Started run(dir, args);
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (!ended.wait_for(hold, std::chrono::seconds(10), [&] { return done; })) run.kill(SIGKILL);
  });
  test::RunResult result = run.wait();
  {
    const std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  ended.notify_all();
  guard.join();
  return result;
}

TEST(FaultsEndToEnd, BelowTheOutputFolderAnotherUsersLinkOrFifoIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can plant what belongs to another user";
  // A shared output folder (mode 1777) in which another user planted a
  // link to a folder of ours, or a FIFO nobody reads.
  const uid_t other = 65534;
  const Bytes image = test::image_with_records(records_of(10, 'A'));
  const std::string whole = listing_of(10, 'A');
  const Bytes keep = {'k', 'e', 'e', 'p'};
  enum class Planted { kSubLink, kDiskLink, kOwnLink, kFifo };
  struct Case {
    Planted planted;
    std::string console;  // under -q
    int status;
  };
  const std::string sub_refused = "shared/disk/sub is a link that belongs to another user.\n";
  const std::string disk_refused = "shared/disk is a link that belongs to another user.\n";
  const Case cases[] = {
      {Planted::kSubLink,
       "disk/sub/b.bas: Error: " + sub_refused + "disk/sub/deeper/x.bas: Error: " + sub_refused, 1},
      {Planted::kDiskLink,
       "disk/sub/b.bas: Error: " + disk_refused + "disk/sub/deeper/x.bas: Error: " + disk_refused +
           "disk/top.bas: Error: " + disk_refused,
       1},
      // Root's link, as the user's own, is followed.
      {Planted::kOwnLink, "", 0},
      {Planted::kFifo,
       "disk/top.bas: Error: shared/disk/top.out is a FIFO that belongs to another user.\n", 1},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(static_cast<int>(c.planted));
    test::TempDir dir;
    fs::create_directories(dir / "disk/sub/deeper");
    for (const char* name : {"disk/sub/b.bas", "disk/sub/deeper/x.bas", "disk/top.bas"})
      test::write_file(dir / name, image);
    fs::create_directory(dir / "safe");
    test::write_file(dir / "safe/b.out", keep);
    fs::create_directory(dir / "shared");
    fs::permissions(dir / "shared", fs::perms::all | fs::perms::sticky_bit);
    if (c.planted == Planted::kDiskLink) {
      fs::create_directory_symlink(dir / "safe", dir / "shared/disk");
      ASSERT_EQ(lchown((dir / "shared/disk").c_str(), other, other), 0);
    } else {
      fs::create_directory(dir / "shared/disk");
      ASSERT_EQ(chown((dir / "shared/disk").c_str(), other, other), 0);
    }
    if (c.planted == Planted::kSubLink || c.planted == Planted::kOwnLink) {
      fs::create_directory_symlink(dir / "safe", dir / "shared/disk/sub");
      if (c.planted == Planted::kSubLink) {
        ASSERT_EQ(lchown((dir / "shared/disk/sub").c_str(), other, other), 0);
      }
    }
    if (c.planted == Planted::kFifo) {
      ASSERT_EQ(mkfifo((dir / "shared/disk/top.out").c_str(), 0666), 0);
      ASSERT_EQ(chown((dir / "shared/disk/top.out").c_str(), other, other), 0);
    }
    const test::RunResult run = run_within_seconds(dir.path(), {"-q", "-d", "shared", "disk"});
    EXPECT_EQ(run.console, c.console) << what;
    EXPECT_EQ(run.status, c.status) << what;
    if (c.planted == Planted::kOwnLink) {
      EXPECT_EQ(test::text(test::read_file(dir / "safe/b.out")), whole);
      EXPECT_EQ(test::text(test::read_file(dir / "safe/deeper/x.out")), whole);
    } else {
      EXPECT_EQ(test::read_file(dir / "safe/b.out"), keep) << what;
      EXPECT_EQ(names_in(dir / "safe"), std::set<std::string>{"b.out"}) << what;
    }
    if (c.planted != Planted::kDiskLink && c.planted != Planted::kFifo) {
      EXPECT_EQ(test::text(test::read_file(dir / "shared/disk/top.out")), whole) << what;
    }
    if (c.planted == Planted::kFifo) {
      EXPECT_EQ(test::text(test::read_file(dir / "shared/disk/sub/b.out")), whole);
    }
  }
}

TEST(FaultsEndToEnd, WalkedImageSwappedForAFifoIsRefusedAndTheRunGoesOn) {
  // The walk found disk/b.bas a regular file; while the run waits for the
  // reader of a.bas's listing (a FIFO of the user's own, beside the image,
  // which is waited for, and a listing larger than the pipe holds), b.bas
  // becomes a FIFO that nobody writes.
  test::TempDir dir;
  fs::create_directory(dir / "disk");
  test::write_file(dir / "disk/a.bas", test::image_with_records(records_of(20000, 'A')));
  for (const char* name : {"disk/b.bas", "disk/c.bas"})
    test::write_file(dir / name, test::image_with_records(records_of(10, 'A')));
  ASSERT_EQ(mkfifo((dir / "disk/a.out").c_str(), 0600), 0);
  std::thread swap([&] {
    const int fd = open((dir / "disk/a.out").c_str(), O_RDONLY);
    fs::remove(dir / "disk/b.bas");
    mkfifo((dir / "disk/b.bas").c_str(), 0600);
    char drained[4096];
    while (fd >= 0 && read(fd, drained, sizeof drained) > 0) {
    }
    if (fd >= 0) close(fd);
  });
  // One at a time: b.bas is opened only once a.bas is done.
  const test::RunResult run = [&] {
    const OneCpu one;
    return run_within_seconds(dir.path(), {"-q", "disk"});
  }();
  swap.join();
  EXPECT_EQ(run.console, "Error: disk/b.bas is no longer a regular file.\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(test::text(test::read_file(dir / "disk/c.out")), listing_of(10, 'A'));
}

TEST(FaultsEndToEnd, EverySubsetOfClosedStandardDescriptorsLosesNothingUnsaid) {
  const std::size_t lines = 1000;
  const Bytes image = test::image_with_records(records_of(lines, 'A'));
  const std::string whole = listing_of(lines, 'A');
  const std::string cannot_write = "Error: standard output cannot write.\n";
  // The listing to a file, to standard output, and from standard input to standard output.
  enum class Mode { kFile, kToOutput, kFromInput };
  for (Mode mode : {Mode::kFile, Mode::kToOutput, Mode::kFromInput}) {
    for (int closed = 0; closed < 8; ++closed) {
      const bool in = (closed & 1) == 0;
      const bool out = (closed & 2) == 0;
      const bool err = (closed & 4) == 0;
      test::TempDir dir;
      test::write_file(dir / "prog.bas", image);
      test::RunOptions options;
      options.separate_error = true;
      options.input = &image;
      for (int fd = 0; fd < 3; ++fd) {
        if ((closed >> fd & 1) != 0) options.last_redirections += std::to_string(fd) + ">&- ";
      }
      std::vector<std::string> args = {"prog"};
      if (mode == Mode::kToOutput) args = {"-o", "-", "prog"};
      if (mode == Mode::kFromInput) args = {"-"};
      const auto run = test::run_pelmora(dir.path(), args, options);
      const std::string what = std::to_string(static_cast<int>(mode)) +
                               ", closed:" + (in ? "" : " 0") + (out ? "" : " 1") +
                               (err ? "" : " 2");
      std::string console;  // the run's lines
      std::string listing;  // on standard output
      int status = 0;
      std::set<std::string> names = {"prog.bas"};
      if (mode == Mode::kFile) {
        console = test::console_through_output("prog.bas", "prog.out") + kWorking + "Completed.\n";
        names.insert("prog.out");
        EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), whole) << what;
        EXPECT_EQ(run.console, out ? console : "") << what;
        EXPECT_EQ(run.error, !out && err ? cannot_write : "") << what;
        status = out ? 0 : 1;
      } else if (mode == Mode::kFromInput && !in) {
        console = std::string(test::kBanner) +
                  "Input file  : (standard input)\nError: (standard input) cannot read.\n";
        EXPECT_EQ(run.console, "") << what;
        EXPECT_EQ(run.error, err ? console : "") << what;
        status = 1;
      } else {
        const std::string image_name = mode == Mode::kFromInput ? "(standard input)" : "prog.bas";
        console = test::console_through_output(image_name, "(standard output)") + kWorking;
        EXPECT_EQ(run.console, out ? whole : "") << what;
        EXPECT_EQ(run.error, err ? console + (out ? "Completed.\n" : cannot_write) : "") << what;
        status = !out ? 255 : err ? 0 : 1;
      }
      EXPECT_EQ(run.status, status) << what;
      EXPECT_EQ(names_in(dir.path()), names) << what;
    }
  }
}

TEST(FaultsEndToEnd, ConsoleThatCannotBeWrittenEndsTheRunWithStatusOne) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::size_t lines = 1000;
  struct Case {
    std::vector<std::string> args;
    std::string redirection;
    std::string error;  // on standard error
  };
  const Case cases[] = {
      {{"prog"}, ">/dev/full", "Error: standard output cannot write.\n"},
      {{"-o", "prog.txt", "prog"}, ">/dev/full", "Error: standard output cannot write.\n"},
      // The listing on standard output, the messages to a full standard error.
      {{"-o", "-", "prog"}, "2>/dev/full", ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::write_file(dir / "prog.bas", test::image_with_records(records_of(lines, 'A')));
    test::RunOptions options;
    options.separate_error = true;
    options.last_redirections = c.redirection;
    const auto run = test::run_pelmora(dir.path(), c.args, options);
    EXPECT_EQ(run.status, 1) << c.args.front();
    EXPECT_EQ(run.error, c.error) << c.args.front();
    const std::string listing = c.args.size() == 1 ? test::text(test::read_file(dir / "prog.out"))
                                : c.args[1] == "-" ? run.console
                                                   : test::text(test::read_file(dir / "prog.txt"));
    EXPECT_EQ(listing, listing_of(lines, 'A')) << c.args.front();
  }
}

TEST(FaultsEndToEnd, FileSystemWithoutRoomForTheTemporaryKeepsTheEarlierListing) {
  // A file system with no inode and no block left, as tmpfs with
  // nr_inodes=4 filled up: the temporary cannot be made, and that is no
  // reason to write over the earlier listing in place.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of this test's own: " << std::strerror(errno);
  test::TempDir dir;
  test::write_file(dir / "prog.bas", test::image_with_records(records_of(20000, 'A')));
  fs::create_directory(dir / "full");
  if (mount("tmpfs", (dir / "full").c_str(), "tmpfs", 0, "size=256k,nr_inodes=4") != 0)
    GTEST_SKIP() << "no tmpfs mounted here: " << std::strerror(errno);
  test::write_file(dir / "full/prog.out", kEarlier);
  {
    std::ofstream filler(dir / "full/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  for (int i = 0; i < 8; ++i) std::ofstream(dir / ("full/inode" + std::to_string(i)));
  const auto run = test::run_pelmora(dir.path(), {"-o", "full/prog.out", "prog"});
  EXPECT_EQ(run.console, test::console_through_output("prog.bas", "full/prog.out") +
                             "Error: full/prog.out cannot create.\n" +
                             test::cause("full/prog.out", "No space left on device"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(test::read_file(dir / "full/prog.out"), kEarlier);
  std::set<std::string> left = names_in(dir / "full");
  EXPECT_EQ(left.count("prog.out") + left.count("filler"), 2u);
  EXPECT_TRUE(std::none_of(left.begin(), left.end(),
                           [](const std::string& name) { return name.starts_with(".pelmora-"); }));
  umount2((dir / "full").c_str(), MNT_DETACH);
}

TEST(FaultsEndToEnd, ListingsThatAreOneFileThroughABindMountAreRefusedAsOneByOne) {
  // Two folders below -d's that are one (mount --bind): the later image's
  // listing is refused, on all CPUs as on one, by the folder's identity and
  // not by how its path is spelt.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of this test's own: " << std::strerror(errno);
  for (bool all_cpus : {true, false}) {
    test::TempDir dir;
    fs::create_directories(dir / "disk/a");
    fs::create_directories(dir / "disk/b");
    for (int i = 0; i < 6; ++i) {
      const std::string name = "/x" + std::to_string(i) + ".bas";
      test::write_file(dir / ("disk/a" + name), test::image_with_records(records_of(50, 'A')));
      test::write_file(dir / ("disk/b" + name), test::image_with_records(records_of(60, 'B')));
    }
    fs::create_directories(dir / "out/disk/a");
    fs::create_directories(dir / "out/disk/b");
    ASSERT_EQ(mount((dir / "out/disk/a").c_str(), (dir / "out/disk/b").c_str(), nullptr, MS_BIND,
                    nullptr),
              0)
        << std::strerror(errno);
    const auto run = [&] {
      if (all_cpus) return test::run_pelmora(dir.path(), {"-q", "-d", "out", "disk"});
      const OneCpu one;
      return test::run_pelmora(dir.path(), {"-q", "-d", "out", "disk"});
    }();
    std::string refused;
    for (int i = 0; i < 6; ++i) {
      const std::string x = 'x' + std::to_string(i);
      refused += "disk/b/" + x + ".bas: Error: out/disk/b/" + x +
                 ".out is already the listing of disk/a/" + x + ".bas.\n";
    }
    EXPECT_EQ(without_warning(run.console), refused) << (all_cpus ? "all CPUs" : "one CPU");
    EXPECT_EQ(run.status, 1);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(test::text(test::read_file(dir / ("out/disk/b/x" + std::to_string(i) + ".out"))),
                listing_of(50, 'A'));
    umount2((dir / "out/disk/b").c_str(), MNT_DETACH);
  }
}

// How many of write_many_images()'s listings a run left whole, beside
// them; the others are absent, or as they were (the earlier listing).
std::size_t whole_listings(const fs::path& disk, std::size_t count) {
  std::size_t whole = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path listing = disk / ("img" + std::to_string(i) + ".out");
    if (!fs::exists(listing)) continue;
    const std::string text = test::text(test::read_file(listing));
    if (text == listing_of(100 + i % 200, 'A')) {
      ++whole;
    } else {
      EXPECT_EQ(text, test::text(kEarlier)) << listing;
    }
  }
  return whole;
}

// One above the highest descriptor this process holds: a child started
// from it may inherit them all (ctest's pipes among them), so a limit is
// counted from here.
int descriptors_held() {
  int highest = 2;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return highest + 1;
  const int own = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd != own) highest = std::max(highest, fd);
  }
  closedir(folder);
  return highest + 1;
}

TEST(FaultsEndToEnd, UnderADescriptorLimitManyImagesListAsOneByOne) {
  // With few descriptors the images listed at once take fewer threads: a
  // limit under which one at a time lists them all, lists them all on every
  // CPU too, and one under which it lists some lists as many.
  const std::size_t count = 200;
  test::TempDir dir;
  write_many_images(dir / "disk", count);
  const int held = descriptors_held();
  for (int limit : {held + 3, held + 4, held + 5, held + 7, held + 13}) {
    std::size_t listed[2] = {0, 0};
    std::string console[2];
    for (bool all_cpus : {false, true}) {
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
        if (entry.path().extension() == ".out") fs::remove(entry.path());
      }
      const test::RunOptions options = test::after("ulimit -n " + std::to_string(limit) + ";");
      const auto run = [&] {
        if (all_cpus) return test::run_pelmora(dir.path(), {"-q", "-d", "out", "disk"}, options);
        const OneCpu one;
        return test::run_pelmora(dir.path(), {"-q", "-d", "out", "disk"}, options);
      }();
      EXPECT_EQ(run.signal, 0) << limit;
      console[all_cpus] = run.console;
      listed[all_cpus] = whole_listings(dir / "out/disk", count);
    }
    EXPECT_EQ(listed[0], count) << limit << " descriptors, one CPU:\n" << console[0];
    EXPECT_EQ(listed[1], count) << limit << " descriptors, all CPUs:\n" << console[1];
    EXPECT_EQ(console[1], console[0]) << limit;
  }
}

TEST(FaultsEndToEnd, UnderAnyMemoryLimitManyImagesEachListOrSayOutOfMemory) {
#ifdef PELMORA_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a small address-space limit";
#else
  // Many small images at once under a limit on the address space: never an
  // abort; each image that could not be listed says so after its own name,
  // in order; those listed are whole and the others' earlier listings stay
  // as they were, written in place (another user's) or replaced; and a
  // larger limit never lists fewer.
  const std::size_t count = 120;
  for (bool in_place : {false, true}) {
    if (in_place && geteuid() != 0) {
      std::cout << "in place not tried: only root can give the listings another owner\n";
      continue;
    }
    test::TempDir dir;
    write_many_images(dir / "disk", count);
    std::size_t most = 0;
    int most_at = 0;
    bool some_out_of_memory = false;
    // Finely where the runs begin to list (some 3.8 MiB here), coarsely past it.
    for (int kib = 2500; kib <= 40000; kib += kib < 4500 ? 50 : 8000) {
      for (std::size_t i = 0; i < count; ++i) {
        const fs::path listing = dir / ("disk/img" + std::to_string(i) + ".out");
        test::write_file(listing, kEarlier);
        if (in_place) {
          ASSERT_EQ(chown(listing.c_str(), 65534, 65534), 0);
        }
      }
      const auto run = test::run_pelmora(dir.path(), {"-q", "disk"},
                                         test::after("ulimit -v " + std::to_string(kib) + ";"));
      const std::string what =
          std::to_string(kib) + " KiB" + (in_place ? ", in place" : "") + ":\n" + run.console;
      // The process could not even start: it listed nothing, and printed
      // nothing or only the C library's own words on why (a static binary
      // sets up its thread storage before main); or memory ran out before
      // any image was named, which it says alone.
      const bool not_started = run.console.empty() || run.console.starts_with("Fatal glibc error:");
      if ((not_started || run.console == "Error: out of memory.\n") && run.status != 0 &&
          whole_listings(dir / "disk", count) == 0)
        continue;
      EXPECT_EQ(run.signal, 0) << what;
      // Each line names an image, in the walk's order, and says it ran out
      // of memory.
      std::string at;
      std::size_t said = 0;
      for (std::size_t from = 0; from < run.console.size();) {
        const std::size_t end = run.console.find('\n', from);
        const std::string line = run.console.substr(from, end - from);
        from = end == std::string::npos ? run.console.size() : end + 1;
        const std::size_t colon = line.find(".bas: ");
        ASSERT_NE(colon, std::string::npos) << what;
        EXPECT_EQ(line.substr(colon + 6), "Error: out of memory.") << what;
        const std::string image = line.substr(0, colon);
        EXPECT_LT(at, image) << what;
        at = image;
        ++said;
      }
      const std::size_t listed = whole_listings(dir / "disk", count);
      EXPECT_EQ(listed + said, count) << what;
      EXPECT_EQ(run.status, said == 0 ? 0 : 1) << what;
      some_out_of_memory |= said > 0;
      EXPECT_GE(listed, most) << what << "listed " << most << " at " << most_at << " KiB";
      if (listed > most) {
        most = listed;
        most_at = kib;
      }
    }
    EXPECT_TRUE(some_out_of_memory) << in_place;
    EXPECT_EQ(most, count) << in_place;
  }
#endif
}

TEST(FaultsEndToEnd, UnderAnyMemoryLimitARunListsOrSaysOutOfMemoryAndMoreNeverDoesWorse) {
#ifdef PELMORA_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a small address-space limit";
#else
  // From limits where the process cannot even start, up to ones where it
  // lists with every helper: in between, a run must say it is out of
  // memory, never crash; once it has listed, it lists at every larger limit;
  // and on all CPUs it lists wherever it does on one, with fewer helpers
  // where there is less room. The image is large enough for the helpers to
  // start (past half a MiB).
  const std::size_t lines = 600000;
  const std::string whole = listing_of(lines, 'A');
  test::TempDir dir;
  test::write_file(dir / "prog.bas", test::image_with_records(records_of(lines, 'A')));
  bool out_of_memory_seen = false;
  int listed_at[2] = {0, 0};  // the smallest limit that listed, in KiB, on one CPU and on all
  for (int kib = 1500; kib <= 100000; kib += kib < 4000 ? 50 : kib < 8000 ? 250 : 4000) {
    bool listed[2] = {false, false};
    for (bool all_cpus : {false, true}) {
      test::write_file(dir / "prog.out", kEarlier);
      const test::RunOptions limit = test::after("ulimit -v " + std::to_string(kib) + ";");
      const auto run = [&] {
        if (all_cpus) return test::run_pelmora(dir.path(), {"prog"}, limit);
        const OneCpu one;
        return test::run_pelmora(dir.path(), {"prog"}, limit);
      }();
      const std::string what =
          std::to_string(kib) + " KiB, " + (all_cpus ? "all CPUs" : "one CPU") + ":\n";
      // The process could not start: it printed not even its banner (the C
      // library may say why on standard error, or nothing).
      if (run.console.find("<<< Pelmora") == std::string::npos) continue;
      EXPECT_EQ(run.signal, 0) << what << run.console;
      if (without_warning(run.console).ends_with("Error: out of memory.\n")) {
        out_of_memory_seen = true;
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_EQ(test::read_file(dir / "prog.out"), kEarlier) << what;
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"prog.bas", "prog.out"}));
      } else {
        EXPECT_TRUE(without_warning(run.console).ends_with("Completed.\n")) << what << run.console;
        EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), whole) << what;
        listed[all_cpus] = true;
        if (listed_at[all_cpus] == 0) listed_at[all_cpus] = kib;
      }
      EXPECT_TRUE(listed[all_cpus] || listed_at[all_cpus] == 0)
          << what << "listed at " << listed_at[all_cpus] << " KiB, not at " << kib;
    }
    EXPECT_TRUE(listed[1] || !listed[0]) << kib << " KiB: listed on one CPU, not on all";
  }
  EXPECT_TRUE(out_of_memory_seen);
  EXPECT_NE(listed_at[1], 0);
#endif
}

TEST(FaultsEndToEnd, UnderAnyMemoryLimitAReportIsWholeOrSaysOutOfMemory) {
#ifdef PELMORA_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a small address-space limit";
#else
  // The reports gather more than a listing does (the lines and integers of
  // each batch, the references): wherever memory runs out on the way, a
  // report is whole or says it ran out, and never crashes. Past half a MiB,
  // so that helpers start, each line jumping somewhere.
  Bytes records;
  for (unsigned line = 0; line < 60000; ++line) {
    const unsigned target = (line * 7919) % 65536;
    const Bytes record = test::record(
        line, {0xFE, 0x2B, 0x1F, static_cast<unsigned char>(target >> 8),
               static_cast<unsigned char>(target & 0xFF), ':', 0xFE, 0x60, '"', 'A', '"', 0x0D});
    records.insert(records.end(), record.begin(), record.end());
  }
  test::TempDir dir;
  test::write_file(dir / "prog.bas", test::image_with_records(records));
  const std::vector<std::vector<std::string> > forms = {
      {"--xref", "--json", "prog.bas"}, {"--xref", "prog.bas"}, {"--check", "--json", "prog.bas"}};
  for (const std::vector<std::string>& form : forms) {
    const auto unlimited = test::run_pelmora(dir.path(), form);
    ASSERT_EQ(unlimited.status, 0) << unlimited.console.substr(0, 300);
    const std::string& whole = unlimited.console;
    bool out_of_memory_seen = false;
    bool whole_seen = false;
    for (int kib = 2000; kib <= 60000; kib += kib < 20000 ? 250 : 8000) {
      const test::RunOptions limit = test::after("ulimit -v " + std::to_string(kib) + ";");
      // Where the process cannot even start (a static binary sets up its
      // threads' storage before main, and the C library says so), a report
      // of no image fails alike.
      const auto start = test::run_pelmora(dir.path(), {form[0], "missing.bas"}, limit);
      if (start.signal != 0 || start.console.empty() ||
          start.console.starts_with("Fatal glibc error:"))
        continue;
      const auto run = test::run_pelmora(dir.path(), form, limit);
      const std::string what = form[0] + " " + form[1] + ", " + std::to_string(kib) + " KiB:\n";
      EXPECT_EQ(run.signal, 0) << what << run.console.substr(0, 300);
      if (run.status == 0) {
        EXPECT_EQ(run.console, whole) << what;
        whole_seen = true;
      } else {
        // Out of memory, which it says once.
        const bool said = run.console.find("\"status\":\"out-of-memory\"") != std::string::npos ||
                          run.console.ends_with("prog.bas: out of memory\n") ||
                          run.console == "Error: out of memory.\n";
        EXPECT_TRUE(said) << what
                          << run.console.substr(run.console.size() -
                                                std::min<std::size_t>(run.console.size(), 300));
        EXPECT_EQ(run.status, 1) << what;
        out_of_memory_seen = true;
      }
    }
    EXPECT_TRUE(out_of_memory_seen) << form[0];
    EXPECT_TRUE(whole_seen) << form[0];
  }
#endif
}

}  // namespace
}  // namespace pelmora
