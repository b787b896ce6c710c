// Runs of the built pelmora in a fresh directory: console, exit status, and
// the files left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "listing_compare.h"
#include "run_binary.h"
#include "test_image.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::kBanner;

// Kept apart from console_through_output because a refused or uncreatable listing ends the run
// after the output line and before this text.
const std::string kWorking = "\nNow working...\n";

// Records whose listing line is the line number and its space alone: one
// with an empty body, one whose last byte is not the terminator.
const Bytes kTwoRecords = test::concat({test::record(10, {}), test::record(40000, {'A', 'B'})});
// 40000 is above 32767, so it also shows that line numbers are read as unsigned 16-bit values.
const std::string kTwoLines = "10 \r\n40000 \r\n";

TEST(EndToEnd, NoArgumentShowsUsage) {
  test::TempDir dir;
  const auto run = test::run_pelmora(dir.path(), {});
  // The hint after the usage line is on standard error, which the console joins.
  EXPECT_EQ(run.console, std::string(kBanner) + "Usage: pelmora filename\n" +
                             "Try 'pelmora --help' for more information.\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The bare name gains .bas before the file is looked for. The system's cause follows the program's
// own message because the console also carries standard error.
TEST(EndToEnd, MissingInputCannotOpen) {
  test::TempDir dir;
  const auto run = test::run_pelmora(dir.path(), {"prog"});
  EXPECT_EQ(run.console, std::string(kBanner) + "Input file  : prog.bas\nprog.bas cannot open.\n" +
                             test::cause("prog.bas", "No such file or directory"));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Three images fail the header check: one with its fifth byte changed, an empty one, and one a
// byte short of the sixteen that are enough. The old listing must survive each, so the header has
// to be checked before the output is opened, which would empty it.
TEST(EndToEnd, IllegalHeaderLeavesAnOldListingUntouched) {
  Bytes bad_mark = test::image_with_records(kTwoRecords);
  bad_mark[4] = 0x33;
  const Bytes header = test::valid_header();
  const Bytes fifteen_bytes(header.begin(), header.begin() + 15);
  for (const Bytes& image : {bad_mark, Bytes{}, fifteen_bytes}) {
    test::TempDir dir;
    test::write_file(dir / "prog.bas", image);
    test::write_file(dir / "prog.out", {'o', 'l', 'd'});
    const auto run = test::run_pelmora(dir.path(), {"prog"});
    EXPECT_EQ(run.console,
              std::string(kBanner) + "Input file  : prog.bas\nError: Illegal header.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(test::read_file(dir / "prog.out"), (Bytes{'o', 'l', 'd'}));
  }
}

TEST(EndToEnd, RecordsBecomeLinesEndedByCrLf) {
  test::TempDir dir;
  test::write_file(dir / "prog.bas", test::image_with_records(kTwoRecords));
  const auto run = test::run_pelmora(dir.path(), {"prog"});
  // Neither record has its terminator: the image is damaged, and says so.
  EXPECT_EQ(run.console, test::console_through_output("prog.bas", "prog.out") + kWorking +
                             "Completed.\n" + test::damage_warning("prog.bas", 2, 2, 20, 10));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), kTwoLines);
}

TEST(EndToEnd, EndInsideThePreambleGivesAnEmptyListingWithoutCompleted) {
  test::TempDir dir;
  test::write_file(dir / "prog.txt", test::concat({test::valid_header(), {'a', 'b'}}));
  const auto run = test::run_pelmora(dir.path(), {"prog.txt"});
  // The 18 header bytes and two preamble bytes put the end of the file at byte 20, where the
  // damage is reported. The -1 stands for no line number, as no record was reached.
  EXPECT_EQ(run.console, test::console_through_output("prog.txt", "prog.out") + kWorking +
                             test::damage_warning("prog.txt", 1, 1, 20, -1));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(test::read_file(dir / "prog.out").empty());
}

TEST(EndToEnd, PreambleWithoutRecordsCompletesWithAnEmptyListing) {
  test::TempDir dir;
  // Sixteen header bytes are enough; the preamble here is the 0x0D alone.
  const Bytes header = test::valid_header();
  test::write_file(dir / "prog.bas",
                   test::concat({Bytes(header.begin(), header.begin() + 16), {0x0D}}));
  // The 17th and 18th header reads consume the 0x0D, so the preamble never ends.
  auto run = test::run_pelmora(dir.path(), {"prog"});
  EXPECT_EQ(run.console, test::console_through_output("prog.bas", "prog.out") + kWorking +
                             test::damage_warning("prog.bas", 1, 1, 17, -1));
  EXPECT_EQ(run.status, 0);

  // The same folder is used again, now with a complete preamble and no records. That is a sound
  // image, so Completed is printed and no warning follows.
  test::write_file(dir / "prog.bas", test::image_with_records({}));
  run = test::run_pelmora(dir.path(), {"prog"});
  EXPECT_EQ(run.console,
            test::console_through_output("prog.bas", "prog.out") + kWorking + "Completed.\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(test::read_file(dir / "prog.out").empty());
}

TEST(EndToEnd, RecordCutShortIsDroppedSilently) {
  test::TempDir dir;
  test::write_file(dir / "prog.bas",
                   test::image_with_records(test::concat({kTwoRecords, {0x00, 0x32}})));
  const auto run = test::run_pelmora(dir.path(), {"prog"});
  // Silent on standard output; the warning counts the record cut short.
  EXPECT_EQ(run.console, test::console_through_output("prog.bas", "prog.out") + kWorking +
                             "Completed.\n" + test::damage_warning("prog.bas", 3, 3, 20, 10));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), kTwoLines);
}

TEST(EndToEnd, DirectoryPartsKeepTheListingBesideTheImage) {
  struct Case {
    const char* argument;
    const char* image;
    const char* listing;
  };
  // Each argument has a dot outside the file's own extension. Looking for the extension at the
  // last dot of the whole path would turn dir.d/prog into dir.out, beside the wrong folder.
  static const Case cases[] = {
      {"./prog.bas", "prog.bas", "prog.out"},
      {"dir.d/prog", "dir.d/prog.bas", "dir.d/prog.out"},
      {"../work.x/prog", "work.x/prog.bas", "work.x/prog.out"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    fs::create_directories(dir / "dir.d");
    fs::create_directories(dir / "work.x");
    fs::create_directories(dir / "run");
    test::write_file(dir / c.image, test::image_with_records(kTwoRecords));
    // An argument that begins with "../" is run from the run folder, so that the step up lands in
    // the temporary folder, where the image was written.
    const fs::path cwd = std::string(c.argument).rfind("../", 0) == 0 ? dir / "run" : dir.path();
    const auto run = test::run_pelmora(cwd, {c.argument});
    EXPECT_EQ(run.status, 0) << c.argument << "\n" << run.console;
    EXPECT_EQ(test::text(test::read_file(dir / c.listing)), kTwoLines) << c.argument;
    // A name cut at its first dot would leave nothing before it, as in ./prog.bas, and the listing
    // would end up in a file called .out.
    EXPECT_FALSE(fs::exists(cwd / ".out")) << c.argument;
  }
}

TEST(EndToEnd, NamesLongerThanEightyCharactersWork) {
  test::TempDir dir;
  const std::string stem(120, 'n');
  test::write_file(dir / (stem + ".bas"), test::image_with_records(kTwoRecords));
  const auto run = test::run_pelmora(dir.path(), {stem});
  EXPECT_EQ(run.console, test::console_through_output(stem + ".bas", stem + ".out") + kWorking +
                             "Completed.\n" + test::damage_warning(stem + ".bas", 2, 2, 20, 10));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(test::text(test::read_file(dir / (stem + ".out"))), kTwoLines);
}

// The listing can be the input by name or through a link. With a link the two names differ, so
// comparing names is not enough. The console stops before the working message and the image keeps
// its bytes, so the refusal comes before the output is emptied.
TEST(EndToEnd, ListingThatIsTheInputIsRefusedBeforeAnythingIsWritten) {
  const Bytes image = test::image_with_records(kTwoRecords);
  enum class Kind { kSameName, kSymbolicLink, kHardLink };
  for (Kind kind : {Kind::kSameName, Kind::kSymbolicLink, Kind::kHardLink}) {
    test::TempDir dir;
    std::string argument = "prog";
    if (kind == Kind::kSameName) {
      // A name that already has an extension is taken as it is, and its listing name, made by
      // replacing the extension with .out, is then the same name.
      argument = "prog.out";
      test::write_file(dir / "prog.out", image);
    } else {
      test::write_file(dir / "prog.bas", image);
      if (kind == Kind::kSymbolicLink) fs::create_symlink("prog.bas", dir / "prog.out");
      if (kind == Kind::kHardLink) fs::create_hard_link(dir / "prog.bas", dir / "prog.out");
    }
    const std::string input = kind == Kind::kSameName ? "prog.out" : "prog.bas";
    const auto run = test::run_pelmora(dir.path(), {argument});
    EXPECT_EQ(run.console, test::console_through_output(input, "prog.out") +
                               "Error: prog.out is the input file.\n")
        << static_cast<int>(kind);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(test::read_file(dir / input), image);
  }
}

TEST(EndToEnd, FailedWriteIsReportedAndNeverCompleted) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // A small image fails at the last flush; a large one (some 2 MiB, which
  // brings the worker threads in) fails on the way.
  Bytes large_records;
  // Each record takes 203 bytes, 3 before the body and 200 in it, which is the divisor used below
  // to get the number of records back.
  const Bytes line = test::record(10, Bytes(200, 'A'));
  while (large_records.size() < 2 * 1024 * 1024)
    large_records.insert(large_records.end(), line.begin(), line.end());
  for (const Bytes& records : {kTwoRecords, large_records}) {
    test::TempDir dir;
    const Bytes image = test::image_with_records(records);
    test::write_file(dir / "prog.bas", image);
    // The listing name leads to a device that can be opened but refuses written data for lack of
    // space, so creation succeeds and the failure comes later.
    fs::create_symlink("/dev/full", dir / "prog.out");
    const auto run = test::run_pelmora(dir.path(), {"prog"});
    // Neither image's records have their terminator, and the large one's all
    // say line 10: each record, and each but the first again, is damage.
    const int records_in = records == kTwoRecords ? 2 : static_cast<int>(records.size() / 203);
    // The loop above stops at 10331 records, which lack 10331 terminators and repeat the line
    // number 10330 times: 20661 in all. The warning must give the full count even though writing
    // fails on the way.
    const int damage = records == kTwoRecords ? 2 : 2 * records_in - 1;
    EXPECT_EQ(run.console, test::console_through_output("prog.bas", "prog.out") + kWorking +
                               "Error: prog.out cannot write.\n" +
                               test::cause("prog.out", "No space left on device") +
                               test::damage_warning("prog.bas", damage, damage, 20, 10))
        << records.size();
    // A failed write has a status of its own, apart from the 1 of a refused input or a listing
    // that cannot be created.
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(test::read_file(dir / "prog.bas"), image);
  }
}

TEST(EndToEnd, LargeImageIsListedInFull) {
  // Large enough for the worker threads; the lines alternate so that any
  // batch out of order shows.
  test::TempDir dir;
  Bytes records;
  std::string expected;
  for (unsigned i = 0; records.size() < 3 * 1024 * 1024; ++i) {
    const Bytes line =
        test::record(i % 65536, {0xFE, 0x60, static_cast<unsigned char>('A' + i % 26), 0x0D});
    records.insert(records.end(), line.begin(), line.end());
    expected += std::to_string(i % 65536) + " PRINT " + static_cast<char>('A' + i % 26) + "\r\n";
  }
  test::write_file(dir / "prog.bas", test::image_with_records(records));
  const auto run = test::run_pelmora(dir.path(), {"prog"});
  // Line numbers start again at 0 after 65535: six times, each line-order.
  EXPECT_EQ(run.console, test::console_through_output("prog.bas", "prog.out") + kWorking +
                             "Completed.\n" +
                             test::damage_warning("prog.bas", 6, 6, 20 + 65536 * 7, 0));
  EXPECT_EQ(run.status, 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two listings of several
  // megabytes.
  EXPECT_TRUE(test::text(test::read_file(dir / "prog.out")) == expected);
}

// With standard error kept apart, the test shows which stream gets what: the program's own message
// goes to standard output, the system's cause to standard error.
TEST(EndToEnd, FolderWhereAnImageIsExpectedIsAnErrorThatSaysSo) {
  test::TempDir dir;
  fs::create_directory(dir / "prog.bas");
  test::RunOptions apart;
  apart.separate_error = true;
  const auto run = test::run_pelmora(dir.path(), {"prog"}, apart);
  EXPECT_EQ(run.console, std::string(kBanner) + "Input file  : prog.bas\nprog.bas cannot open.\n");
  EXPECT_EQ(run.error, "pelmora: prog.bas: Is a directory\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(dir / "prog.out"));
}

// One listing name is taken by a folder, the other is a link whose target lies in a folder that
// does not exist. The image has passed its header check by then, so the output line is printed and
// the failure follows it. The missing folder must not be made on the way.
TEST(EndToEnd, ListingThatCannotBeCreatedLeavesTheImageAlone) {
  enum class Kind { kDirectory, kLinkIntoMissingDirectory };
  for (Kind kind : {Kind::kDirectory, Kind::kLinkIntoMissingDirectory}) {
    test::TempDir dir;
    const Bytes image = test::image_with_records(kTwoRecords);
    test::write_file(dir / "prog.bas", image);
    if (kind == Kind::kDirectory) fs::create_directory(dir / "prog.out");
    if (kind == Kind::kLinkIntoMissingDirectory)
      fs::create_symlink("missing/prog.out", dir / "prog.out");
    const auto run = test::run_pelmora(dir.path(), {"prog"});
    EXPECT_EQ(run.console,
              test::console_through_output("prog.bas", "prog.out") +
                  "Error: prog.out cannot create.\n" +
                  test::cause("prog.out", kind == Kind::kDirectory ? "Is a directory"
                                                                   : "No such file or directory"))
        << static_cast<int>(kind);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(test::read_file(dir / "prog.bas"), image);
    EXPECT_FALSE(fs::exists(dir / "missing"));
  }
}

TEST(EndToEnd, UnusualNamesArePassedThroughUnchanged) {
  // Each name, and the warning's command to paste, quoted for a shell.
  struct Name {
    std::string stem;
    std::string pasted;
  };
  // A single quote cannot stand inside single quotes, so it's becomes a quoted part, an escaped
  // quote and another quoted part. The name of plain characters needs no quotes, as none of them
  // is special to a shell. Bytes that are not UTF-8 must come through as they are.
  const Name names[] = {
      {"with space", "'with space.bas'"},
      {"it's", "'it'\\''s.bas'"},
      // UTF-8, and bytes that are not
      {"caf\xc3\xa9 \xe2\x80\x94 \xff\xfe", "'caf\xc3\xa9 \xe2\x80\x94 \xff\xfe.bas'"},
      {"-dash", "-- -dash.bas"},  // not read as an option
      {"plain_name-x+y@%=,", "plain_name-x+y@%=,.bas"},
      {std::string(251, 'L'), std::string(251, 'L') + ".bas"},  // 255 bytes: the longest
  };
  for (const Name& name : names) {
    const std::string& stem = name.stem;
    test::TempDir dir;
    const Bytes image = test::image_with_records(kTwoRecords);
    test::write_file(dir / (stem + ".bas"), image);
    // A name that begins with a dash follows "--", which ends the options.
    const auto run = stem[0] == '-' ? test::run_pelmora(dir.path(), {"--", stem})
                                    : test::run_pelmora(dir.path(), {stem});
    EXPECT_EQ(run.console, test::console_through_output(stem + ".bas", stem + ".out") + kWorking +
                               "Completed.\n" +
                               test::damage_warning(stem + ".bas", 2, 2, 20, 10, name.pasted));
    EXPECT_EQ(run.status, 0) << stem;
    EXPECT_EQ(test::text(test::read_file(dir / (stem + ".out"))), kTwoLines) << stem;
    EXPECT_EQ(test::read_file(dir / (stem + ".bas")), image) << stem;
  }
}

// Some 4 MiB of listing, with lines that differ.
Bytes large_image() {
  Bytes records;
  for (unsigned i = 0; records.size() < 3 * 1024 * 1024; ++i) {
    // A record takes 11 bytes, so there are 285976 of them and the line numbers start again four
    // times. The low 16 bits of i go in high byte first, so for i = 13 the body holds a 0x0D
    // before its terminator: the length byte, not the first 0x0D, has to end the record.
    const Bytes line = test::record(
        i % 65536, {0xFE, 0x60, static_cast<unsigned char>('A' + i % 26), ':', 0x1F,
                    static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i), 0x0D});
    records.insert(records.end(), line.begin(), line.end());
  }
  return test::image_with_records(records);
}

TEST(EndToEnd, StandardOutputHoldsTheListingAlone) {
  test::TempDir dir;
  test::write_file(dir / "prog.bas", large_image());
  // This run to a file supplies the listing that the run to standard output is compared with, so
  // the test cannot go on if it fails.
  ASSERT_EQ(test::run_pelmora(dir.path(), {"prog"}).status, 0);
  const std::string listing = test::text(test::read_file(dir / "prog.out"));
  test::RunOptions apart;
  apart.separate_error = true;
  const auto run = test::run_pelmora(dir.path(), {"-o", "-", "prog"}, apart);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(test::same_listing(listing, run.console));
  // Line numbers start again at 0 after 65535: each time, a line-order
  // record (11 bytes each, after the 20 bytes of header and preamble).
  EXPECT_EQ(run.error, test::console_through_output("prog.bas", "(standard output)") + kWorking +
                           "Completed.\n" +
                           test::damage_warning("prog.bas", 4, 4, 20 + 65536 * 11, 0));
}

// The listing must be far larger than a pipe holds, or the program could write it all and complete
// before the reader goes away. The ten bytes taken are exactly "0 PRINT A:". Neither Completed nor
// the damage warning may follow, although the image has four line-order records.
TEST(EndToEnd, ReaderThatStopsEarlyEndsTheRunQuietly) {
  test::TempDir dir;
  test::write_file(dir / "prog.bas", large_image());
  test::RunOptions into_head;
  into_head.separate_error = true;
  into_head.pipe_to = "head -c 10";
  const auto run = test::run_pelmora(dir.path(), {"-o", "-", "prog"}, into_head);
  EXPECT_EQ(run.console, "0 PRINT A:");
  EXPECT_EQ(run.error, test::console_through_output("prog.bas", "(standard output)") + kWorking);
  EXPECT_EQ(run.status, 128 + 13);  // stopped by SIGPIPE, as cat is
}

// Two images on one output get a heading each: 13 characters and a CR LF make 15 bytes, which
// leaves 5 of the 20 for the listing. Standard error names a.bas alone, so b.bas was never begun.
TEST(EndToEnd, ReaderThatStopsEarlyStopsTheImagesAfterItToo) {
  test::TempDir dir;
  test::write_file(dir / "a.bas", large_image());
  test::write_file(dir / "b.bas", large_image());
  test::RunOptions into_head;
  into_head.separate_error = true;
  into_head.pipe_to = "head -c 20";
  const auto run = test::run_pelmora(dir.path(), {"-o", "-", "a.bas", "b.bas"}, into_head);
  EXPECT_EQ(run.console, "==> a.bas <==\r\n0 PRI");
  EXPECT_EQ(run.error, test::console_through_output("a.bas", "(standard output)") + kWorking);
  EXPECT_EQ(run.status, 128 + 13);
}

TEST(EndToEnd, StandardOutputThatFailsOrIsTheImageIsAnError) {
  test::TempDir dir;
  const Bytes image = test::image_with_records(kTwoRecords);
  test::write_file(dir / "prog.bas", image);
  test::RunOptions appended;
  appended.separate_error = true;
  // Appending matters: with a single ">" the shell would empty the image before the program
  // started, and there would be nothing left to protect.
  appended.output_to = ">>prog.bas";
  auto run = test::run_pelmora(dir.path(), {"-o", "-", "prog"}, appended);
  EXPECT_EQ(run.error, test::console_through_output("prog.bas", "(standard output)") +
                           "Error: standard output is the input file.\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(test::read_file(dir / "prog.bas"), image);

  // Only the second half needs the device, so the check for it waits until the first half has run.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  test::RunOptions full;
  full.separate_error = true;
  full.output_to = ">/dev/full";
  run = test::run_pelmora(dir.path(), {"-o", "-", "prog"}, full);
  // Both records lack their terminator: the image is damaged, and says so.
  EXPECT_EQ(
      run.error,
      test::console_through_output("prog.bas", "(standard output)") + kWorking +
          "Error: standard output cannot write.\n" +
          "pelmora: standard output: No space left on device\n" +
          "pelmora: prog.bas is damaged: 2 anomalies (2 damage), the first damage at byte 20 (line "
          "10); pelmora --check prog.bas lists them\n");
  EXPECT_EQ(run.status, 255);
}

TEST(EndToEnd, ExampleProgramGivesItsListing) {
  test::TempDir dir;
  const fs::path source = PELMORA_SOURCE_DIR;
  // The bundled image is the one mkimage makes from its record list.
  const std::string make = std::string("'") + PELMORA_MKIMAGE + "' '" +
                           (source / "examples/demo.txt").string() + "' '" +
                           (dir / "demo.bas").string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_EQ(test::read_file(dir / "demo.bas"), test::read_file(source / "examples/demo.bas"));

  const auto run = test::run_pelmora(dir.path(), {"demo"});
  EXPECT_EQ(run.console,
            test::console_through_output("demo.bas", "demo.out") + kWorking + "Completed.\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(test::read_file(dir / "demo.out"), test::read_file(source / "tests/data/demo.out"));
}

// The damaged example: the image mkimage makes from its record list, and
// what --check says of it, as the README shows it.
TEST(EndToEnd, DamagedExamplesAreReportedAsTheReadmeShows) {
  struct Example {
    std::string name;
    std::vector<std::string> options;
  };
  // The report for the second image is the one given under --salvage, so that option has to be
  // passed with it.
  const Example examples[] = {{"damaged", {}}, {"misframed", {"--salvage"}}};
  for (const Example& example : examples) {
    test::TempDir dir;
    const fs::path source = PELMORA_SOURCE_DIR;
    // The report names the image by the path it was given, so the folder is part of the argument
    // and has to exist in the temporary folder too.
    fs::create_directory(dir / "examples");
    const std::string make = std::string("'") + PELMORA_MKIMAGE + "' '" +
                             (source / ("examples/" + example.name + ".txt")).string() + "' '" +
                             (dir / ("examples/" + example.name + ".bas")).string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_EQ(test::read_file(dir / ("examples/" + example.name + ".bas")),
              test::read_file(source / ("examples/" + example.name + ".bas")));

    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), example.options.begin(), example.options.end());
    args.push_back("examples/" + example.name);
    const auto run = test::run_pelmora(dir.path(), args);
    const std::string expected =
        test::text(test::read_file(source / ("tests/data/" + example.name + ".check")));
    EXPECT_EQ(run.console, expected);
    // Under --check damage makes the status 2, whereas a plain listing of a damaged image still
    // ends with 0.
    EXPECT_EQ(run.status, 2);
    const std::string readme = test::text(test::read_file(source / "README.md"));
    std::size_t start = 0;
    // Takes the report line by line. Each must stand in the README indented by four spaces, as a
    // code block is, and end there too, so a README line with more text after it does not match.
    for (std::size_t end; (end = expected.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = "    " + expected.substr(start, end - start) + "\n";
      EXPECT_NE(readme.find(line), std::string::npos) << "the README lacks: " << line;
    }
  }
}

// A folder that cannot be read, under --check: an image that cannot be
// opened, in text and in JSON, its cause on standard error. Root reads any
// folder: as root, the run drops to another user's rights.
TEST(EndToEnd, CheckReportsAFolderThatCannotBeReadAsAnImageThatCannotOpen) {
  test::RunOptions options;
  options.separate_error = true;
  if (geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv here";
    // A build in a folder of root's alone (mktemp -d) is out of the other
    // user's reach.
    const std::string reach = "setpriv --reuid=65534 --regid=65534 --clear-groups test -x '" +
                              std::string(PELMORA_BINARY) + "'";
    if (std::system(reach.c_str()) != 0) GTEST_SKIP() << "the other user cannot run the build here";
    // The shell's own "exec" comes next, as this little script's $0.
    options.shell_prefix =
        "exec setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'exec \"$@\"'";
  }
  test::TempDir dir;
  // The other user has to be able to enter the temporary folder and read a.bas, whatever the
  // rights they were created with. Only disk/locked may be closed to it.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(dir / "disk/locked");
  test::write_file(dir / "disk/a.bas", test::image_with_records(test::record(10, {'A', 0x0D})));
  fs::permissions(dir / "disk/a.bas", fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir / "disk/locked", fs::perms::none);
  const auto text = test::run_pelmora(dir.path(), {"--check", "disk"}, options);
  const auto json = test::run_pelmora(dir.path(), {"--check", "--json", "disk"}, options);
  // The rights are given back once both runs are over, so that the folder can be read again when
  // the tree is removed.
  fs::permissions(dir / "disk/locked", fs::perms::owner_all);
  EXPECT_EQ(text.console, "disk/a.bas: 1 record, 0 anomalies\ndisk/locked: cannot open\n");
  EXPECT_EQ(text.error, "pelmora: disk/locked: Permission denied\n");
  // One image that cannot be opened is enough for status 1, although a.bas was read without an
  // anomaly.
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(json.console,
            "{\"image\":\"disk/a.bas\",\"anomalies\":[],\"status\":\"completed\",\"records\":1,"
            "\"damaged\":false}\n{\"image\":\"disk/locked\",\"anomalies\":[],\"status\":"
            "\"cannot-open\",\"records\":0,\"damaged\":false}\n");
  EXPECT_EQ(json.status, 1);
}

}  // namespace
}  // namespace pelmora
