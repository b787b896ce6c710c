// The command line, run in process: every form, with what it prints on
// standard output and standard error, its status, and every file left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_in.h"
#include "test_image.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using Files = std::map<std::string, std::string>;

const std::string kBanner = "<<< Pelmora  Version 1.1  BASIC image lister >>>\n";
const std::string kUsage = "Usage: pelmora filename\n";
const std::string kTryHelp = "Try 'pelmora --help' for more information.\n";  // on standard error
const std::string kWorking = "\nNow working...\n";
const std::string kCompleted = "Completed.\n";

const std::string kImage = test::text(test::image_with_records(test::concat(
    {test::record(10, {0xFE, 0x60, 'A', 0x0D}), test::record(20, {0xFE, 0x5A, 0x0D})})));
const std::string kListing = "10 PRINT A\r\n20 END \r\n";
const std::string kOtherImage =
    test::text(test::image_with_records(test::record(30, {0xFE, 0x5C, 0x0D})));
const std::string kOtherListing = "30 STOP \r\n";
const std::string kBadImage = "not an image";

std::string names(const std::string& input, const std::string& output) {
  return "Input file  : " + input + "\nOutput file : " + output + "\n";
}
std::string listed(const std::string& input, const std::string& output) {
  return names(input, output) + kWorking + kCompleted;
}

// Every file below dir by its path from there: its content, or what it is.
// A symbolic link is not followed.
Files files_in(const fs::path& dir) {
  Files files;
  for (auto entry = fs::recursive_directory_iterator(dir);
       entry != fs::recursive_directory_iterator(); ++entry) {
    const std::string name = entry->path().lexically_relative(dir).generic_string();
    if (entry->is_symlink()) {
      files[name] = "<link:" + fs::read_symlink(entry->path()).string() + ">";
    } else if (entry->is_directory()) {
      const fs::perms rights = entry->status().permissions();
      if ((rights & fs::perms::owner_read) == fs::perms::none) {
        files[name] = "<locked directory>";
        entry.disable_recursion_pending();
      } else {
        files[name] = (rights & fs::perms::owner_write) != fs::perms::none
                          ? "<directory>"
                          : "<read-only directory>";
      }
    } else {
      files[name] = test::text(test::read_file(entry->path()));
    }
  }
  return files;
}

// Makes the files below dir: "<directory>", "<read-only directory>",
// "<locked directory>" (no rights; both take them away once everything is
// in them), "<link:TARGET>", or a file's content.
void make_files(const fs::path& dir, const Files& files) {
  std::vector<std::pair<fs::path, fs::perms>> taken;
  for (const auto& [name, content] : files) {
    const fs::path path = dir / name;
    fs::create_directories(path.parent_path());
    if (content.ends_with("directory>")) {
      fs::create_directory(path);
      if (content == "<read-only directory>") taken.emplace_back(path, fs::perms::owner_write);
      if (content == "<locked directory>") taken.emplace_back(path, fs::perms::owner_all);
    } else if (content.starts_with("<link:")) {
      fs::create_symlink(content.substr(6, content.size() - 7), path);
    } else {
      test::write_file(path, Bytes(content.begin(), content.end()));
    }
  }
  for (const auto& [path, rights] : taken) fs::permissions(path, rights, fs::perm_options::remove);
}

// Gives every folder below dir back its rights, so that it can be removed.
void make_writable(const fs::path& dir) {
  for (auto entry = fs::recursive_directory_iterator(dir);
       entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->is_directory() && !entry->is_symlink())
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add);
  }
}

using test::Ran;
using test::run_in;

struct CommandCase {
  std::vector<std::string> args;
  Files before;
  std::string input;  // standard input
  std::string out;
  std::string err;
  int status;
  Files after;  // every file below the directory afterwards
  // Root writes into any folder: a case about rights is not run as root.
  bool needs_rights = false;
};

std::string shown(const std::vector<std::string>& args) {
  std::string line = "pelmora";
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

void check_cases(const std::vector<CommandCase>& cases) {
  for (const CommandCase& c : cases) {
    if (c.needs_rights && geteuid() == 0) continue;
    test::TempDir dir;
    make_files(dir.path(), c.before);
    const Ran ran = run_in(dir.path(), c.args, c.input);
    EXPECT_EQ(ran.out, c.out) << shown(c.args);
    EXPECT_EQ(ran.err, c.err) << shown(c.args);
    EXPECT_EQ(ran.status, c.status) << shown(c.args);
    EXPECT_EQ(files_in(dir.path()), c.after) << shown(c.args);
    make_writable(dir.path());
  }
}

TEST(CommandLine, EveryFormPrintsListsAndExitsAsItShould) {
  const Files prog = {{"prog.bas", kImage}};
  const Files prog_listed = {{"prog.bas", kImage}, {"prog.out", kListing}};
  // prog listed to list.txt, whichever way the call says so.
  auto to_list_txt = [&](std::vector<std::string> args) {
    return CommandCase{std::move(args),
                       prog,
                       "",
                       kBanner + listed("prog.bas", "list.txt"),
                       "",
                       0,
                       {{"prog.bas", kImage}, {"list.txt", kListing}}};
  };
  const std::vector<CommandCase> cases = {
      // Calls that list nothing and touch no file
      {{}, prog, "", kBanner + kUsage, kTryHelp, 1, prog},
      {{"-V"}, prog, "", "pelmora 2.0\n", "", 0, prog},
      {{"prog", "--version"}, prog, "", "pelmora 2.0\n", "", 0, prog},
      {{"-x", "prog"},
       prog,
       "",
       kBanner + "Error: unknown option -x.\n" + kUsage,
       kTryHelp,
       1,
       prog},
      {{"--frobnicate=3"},
       prog,
       "",
       kBanner + "Error: unknown option --frobnicate.\n" + kUsage,
       kTryHelp,
       1,
       prog},
      {{"prog", "-o"},
       prog,
       "",
       kBanner + "Error: option -o needs a file name.\n" + kUsage,
       kTryHelp,
       1,
       prog},
      {{"--json", "prog"},
       prog,
       "",
       kBanner + "Error: --json needs --check.\n" + kUsage,
       kTryHelp,
       1,
       prog},
      {{"--check", "-o", "x.out", "prog"},
       prog,
       "",
       "Error: -o has no use with --check.\n" + kUsage,
       kTryHelp,
       1,
       prog},
      {{"-o", "x.out", "prog", "prog"},
       prog,
       "",
       kBanner + "Error: -o takes one image.\n" + kUsage,
       kTryHelp,
       1,
       prog},
      // One image, as ever
      {{"prog"}, prog, "", kBanner + listed("prog.bas", "prog.out"), "", 0, prog_listed},
      {{"--fsync", "prog"}, prog, "", kBanner + listed("prog.bas", "prog.out"), "", 0, prog_listed},
      {{"prog", "--fsync=yes"},
       prog,
       "",
       kBanner + "Error: option --fsync takes no value.\n" + kUsage,
       kTryHelp,
       1,
       prog},
      // A chosen listing, in each spelling, the option before or after the image
      to_list_txt({"-o", "list.txt", "prog"}),
      to_list_txt({"--output", "list.txt", "prog"}),
      to_list_txt({"--output=list.txt", "prog"}),
      to_list_txt({"prog", "-olist.txt"}),
      {{"-oX", "prog"},  // a one-character name glued to -o
       prog,
       "",
       kBanner + listed("prog.bas", "X"),
       "",
       0,
       {{"prog.bas", kImage}, {"X", kListing}}},
      {{"-o", "prog.bas", "prog"},
       prog,
       "",
       kBanner + names("prog.bas", "prog.bas") + "Error: prog.bas is the input file.\n",
       "",
       1,
       prog},
      // Standard output holds the listing alone; the messages go to standard error
      {{"-o", "-", "prog"},
       prog,
       "",
       kListing,
       kBanner + listed("prog.bas", "(standard output)"),
       0,
       prog},
      {{"-"},
       {},
       kImage,
       kListing,
       kBanner + listed("(standard input)", "(standard output)"),
       0,
       {}},
      {{"-", "-o", "got.out"},
       {},
       kImage,
       kBanner + listed("(standard input)", "got.out"),
       "",
       0,
       {{"got.out", kListing}}},
      {{"-o", "-", "-"},
       {},
       kBadImage,
       "",
       kBanner + "Input file  : (standard input)\nError: Illegal header.\n",
       1,
       {}},
      // A name without a dot: NAME.bas first, NAME itself only if that is missing
      // (and NAME.BAS, and folders: see below)
      {{"GAME"},
       {{"GAME", kImage}},
       "",
       kBanner + listed("GAME", "GAME.out"),
       "",
       0,
       {{"GAME", kImage}, {"GAME.out", kListing}}},
      {{"prog"},
       {{"prog", kOtherImage}, {"prog.bas", kImage}},
       "",
       kBanner + listed("prog.bas", "prog.out"),
       "",
       0,
       {{"prog", kOtherImage}, {"prog.bas", kImage}, {"prog.out", kListing}}},
      // Several images, each as if alone, the highest status at the end
      {{"prog", "b.bas", "missing"},
       {{"prog.bas", kImage}, {"b.bas", kOtherImage}},
       "",
       kBanner + listed("prog.bas", "prog.out") + listed("b.bas", "b.out") +
           "Input file  : missing.bas\nmissing.bas cannot open.\n",
       "pelmora: missing.bas: No such file or directory\n",
       1,
       {{"prog.bas", kImage},
        {"prog.out", kListing},
        {"b.bas", kOtherImage},
        {"b.out", kOtherListing}}},
      {{"bad", "prog"},
       {{"bad.bas", kBadImage}, {"prog.bas", kImage}},
       "",
       kBanner + "Input file  : bad.bas\nError: Illegal header.\n" + listed("prog.bas", "prog.out"),
       "",
       1,
       {{"bad.bas", kBadImage}, {"prog.bas", kImage}, {"prog.out", kListing}}},
      // "--" ends the options
      {{"--", "-dash"},
       {{"-dash.bas", kImage}},
       "",
       kBanner + listed("-dash.bas", "-dash.out"),
       "",
       0,
       {{"-dash.bas", kImage}, {"-dash.out", kListing}}},
  };
  check_cases(cases);
}

// A record without its terminator: listed as its line number alone, and damage.
const std::string kDamagedImage =
    test::text(test::image_with_records(test::record(10, {0xFE, 0x60, 'A'})));
const std::string kDamagedListing = "10 \r\n";

std::string failed_header(const std::string& input) {
  return "Input file  : " + input + "\nError: Illegal header.\n";
}

// Files with the given ones added.
Files with(Files files, const Files& more) {
  files.insert(more.begin(), more.end());
  return files;
}

// A folder tree as archives hold them: names in both cases, a note, a
// hidden copy, a link to a file and a link back up to a folder.
const Files kDisk = {
    {"disk/Z.BAS", kImage},      {"disk/a/x.bas", kOtherImage}, {"disk/b.Bas", kImage},
    {"disk/notes.txt", "notes"}, {"disk/.hidden.bas", kImage},  {"disk/l.bas", "<link:Z.BAS>"},
    {"disk/loop", "<link:..>"},  {"disk", "<directory>"},       {"disk/a", "<directory>"},
};
// Depth first, in byte order ("Z" before "a"); the link to a file as the
// file, the link to a folder not at all.
const std::vector<std::pair<std::string, std::string>> kDiskImages = {{"disk/Z.BAS", "Z.out"},
                                                                      {"disk/a/x.bas", "a/x.out"},
                                                                      {"disk/b.Bas", "b.out"},
                                                                      {"disk/l.bas", "l.out"}};

TEST(CommandLine, OutputFolderTakesEveryListing) {
  const Files prog_out = {{"prog.bas", kImage}, {"out", "<directory>"}};
  // What `pelmora -d out FOLDER` prints and leaves, for a FOLDER that finds
  // disk's images as FOLDER/disk/... (FOLDER ".") or as disk/... (FOLDER "disk").
  const auto disk_into_out = [&](const std::string& named) {
    std::pair<std::string, Files> run = {kBanner, with(kDisk, {{"out", "<directory>"}})};
    run.second["out/disk"] = "<directory>";
    run.second["out/disk/a"] = "<directory>";
    for (const auto& [image, listing] : kDiskImages) {
      run.first += listed(named == "disk" ? image : named + "/" + image, "out/disk/" + listing);
      run.second["out/disk/" + listing] = listing == "a/x.out" ? kOtherListing : kListing;
    }
    return run;
  };
  const auto [disk_run, disk_after] = disk_into_out("disk");
  const Files two_disks = {{"d1/GAME.BAS", kImage}, {"d2/GAME.BAS", kOtherImage}};
  check_cases({
      {{"-d", "out", "prog"},
       prog_out,
       "",
       kBanner + listed("prog.bas", "out/prog.out"),
       "",
       0,
       with(prog_out, {{"out/prog.out", kListing}})},
      // A named folder keeps its own name, and the folders below it
      {{"-d", "out", "disk"},
       with(kDisk, {{"out", "<directory>"}}),
       "",
       disk_run,
       "",
       0,
       disk_after},
      // so that two disks share one folder of listings
      {{"-q", "-d", "L", "d1", "d2/"},
       two_disks,
       "",
       "",
       "",
       0,
       with(two_disks, {{"d1", "<directory>"},
                        {"d2", "<directory>"},
                        {"L", "<directory>"},
                        {"L/d1", "<directory>"},
                        {"L/d1/GAME.out", kListing},
                        {"L/d2", "<directory>"},
                        {"L/d2/GAME.out", kOtherListing}})},
      // Its last name only: disk/sub gives out/sub
      {{"-d", "out", "tree/sub"},
       {{"tree/sub/deep/x.bas", kImage}, {"out", "<directory>"}},
       "",
       kBanner + listed("tree/sub/deep/x.bas", "out/sub/deep/x.out"),
       "",
       0,
       {{"tree", "<directory>"},
        {"tree/sub", "<directory>"},
        {"tree/sub/deep", "<directory>"},
        {"tree/sub/deep/x.bas", kImage},
        {"out", "<directory>"},
        {"out/sub", "<directory>"},
        {"out/sub/deep", "<directory>"},
        {"out/sub/deep/x.out", kListing}}},
      // A folder named without a name of its own puts its images straight in
      {{"-d", "out", "."},
       with(kDisk, {{"out", "<directory>"}}),
       "",
       disk_into_out(".").first,
       "",
       0,
       disk_into_out(".").second},
      {{"-d", "out", "tree/sub/.."},
       {{"tree/sub/x.bas", kImage}, {"out", "<directory>"}},
       "",
       kBanner + listed("tree/sub/../sub/x.bas", "out/sub/x.out"),
       "",
       0,
       {{"tree", "<directory>"},
        {"tree/sub", "<directory>"},
        {"tree/sub/x.bas", kImage},
        {"out", "<directory>"},
        {"out/sub", "<directory>"},
        {"out/sub/x.out", kListing}}},
      // A named image's folders are not: its listing goes into the folder itself
      {{"--output-dir=out/", "sub/prog.bas"},
       {{"sub/prog.bas", kImage}, {"out", "<directory>"}},
       "",
       kBanner + listed("sub/prog.bas", "out/prog.out"),
       "",
       0,
       {{"sub", "<directory>"},
        {"sub/prog.bas", kImage},
        {"out", "<directory>"},
        {"out/prog.out", kListing}}},
      // A read-only copy of a disk lists into a folder elsewhere
      {{"-d", "out", "ro"},
       {{"ro", "<read-only directory>"}, {"ro/demo.bas", kImage}, {"out", "<directory>"}},
       "",
       kBanner + listed("ro/demo.bas", "out/ro/demo.out"),
       "",
       0,
       {{"ro", "<read-only directory>"},
        {"ro/demo.bas", kImage},
        {"out", "<directory>"},
        {"out/ro", "<directory>"},
        {"out/ro/demo.out", kListing}}},
      // An image whose header fails leaves no empty folder behind
      {{"-d", "out", "tree"},
       {{"tree/sub/bad.bas", kBadImage}, {"out", "<directory>"}},
       "",
       kBanner + failed_header("tree/sub/bad.bas"),
       "",
       1,
       {{"tree", "<directory>"},
        {"tree/sub", "<directory>"},
        {"tree/sub/bad.bas", kBadImage},
        {"out", "<directory>"}}},
      // A folder that cannot be made says why
      {{"-d", "out", "tree"},
       {{"tree/sub/x.bas", kImage}, {"out/tree", "a file"}},
       "",
       kBanner + names("tree/sub/x.bas", "out/tree/sub/x.out") +
           "Error: out/tree/sub/x.out cannot create.\n",
       "pelmora: out/tree/sub/x.out: File exists\n",
       1,
       {{"tree", "<directory>"},
        {"tree/sub", "<directory>"},
        {"tree/sub/x.bas", kImage},
        {"out", "<directory>"},
        {"out/tree", "a file"}}},
      // A missing folder is made, one level only, as cp makes its destination
      {{"-d", "made", "prog"},
       {{"prog.bas", kImage}},
       "",
       kBanner + listed("prog.bas", "made/prog.out"),
       "",
       0,
       {{"prog.bas", kImage}, {"made", "<directory>"}, {"made/prog.out", kListing}}},
      {{"-d", "no/made", "prog"},
       {{"prog.bas", kImage}},
       "",
       kBanner + "Error: no/made cannot create.\n",
       "pelmora: no/made: No such file or directory\n",
       1,
       {{"prog.bas", kImage}}},
      {{"-d", "prog.bas", "prog"},
       {{"prog.bas", kImage}},
       "",
       kBanner + "Error: prog.bas is not a folder.\n",
       "pelmora: prog.bas: Not a directory\n",
       1,
       {{"prog.bas", kImage}}},
      // Standard input has no name to give: its listing stays on standard output
      {{"-d", "out", "-"},
       {{"out", "<directory>"}},
       kImage,
       kListing,
       kBanner + listed("(standard input)", "(standard output)"),
       0,
       {{"out", "<directory>"}}},
      {{"-d", "out", "-o", "x.out", "prog"},
       prog_out,
       "",
       kBanner + "Error: -o has no use with -d.\n" + kUsage,
       kTryHelp,
       1,
       prog_out},
      {{"--check", "-d", "out", "prog"},
       prog_out,
       "",
       "Error: -d has no use with --check.\n" + kUsage,
       kTryHelp,
       1,
       prog_out},
  });
}

TEST(CommandLine, FoldersAreWalkedDepthFirstInByteOrder) {
  std::string disk_run = kBanner;
  Files disk_after = kDisk;
  for (const auto& [image, listing] : kDiskImages) {
    disk_run += listed(image, "disk/" + listing);
    disk_after["disk/" + listing] = listing == "a/x.out" ? kOtherListing : kListing;
  }
  const Files no_images = {{"nothing/notes.txt", "notes"}, {"nothing/.hidden.bas", kImage}};
  check_cases({
      // Each listing beside its image
      {{"disk"}, kDisk, "", disk_run, "", 0, disk_after},
      {{"dir.d/"},
       {{"dir.d/prog.bas", kImage}},
       "",
       kBanner + listed("dir.d/prog.bas", "dir.d/prog.out"),
       "",
       0,
       {{"dir.d", "<directory>"}, {"dir.d/prog.bas", kImage}, {"dir.d/prog.out", kListing}}},
      // A folder without images says so
      {{"nothing"},
       no_images,
       "",
       kBanner + "Error: nothing holds no .bas file.\n",
       "",
       1,
       with(no_images, {{"nothing", "<directory>"}})},
      // A folder that cannot be read says why; the others go on
      {{"disk"},
       {{"disk/a.bas", kImage}, {"disk/locked", "<locked directory>"}},
       "",
       kBanner + listed("disk/a.bas", "disk/a.out") + "disk/locked cannot open.\n",
       "pelmora: disk/locked: Permission denied\n",
       1,
       {{"disk", "<directory>"},
        {"disk/a.bas", kImage},
        {"disk/a.out", kListing},
        {"disk/locked", "<locked directory>"}},
       true},
      // --check walks too, and keeps its own lines apart from the folder's
      {{"--check", "disk", "nothing"},
       with(no_images, {{"disk/a.bas", kImage}, {"disk/b.BAS", kBadImage}}),
       "",
       "disk/a.bas: 2 records, 0 anomalies\ndisk/b.BAS: illegal header\n",
       "Error: nothing holds no .bas file.\n",
       1,
       with(no_images, {{"nothing", "<directory>"},
                        {"disk", "<directory>"},
                        {"disk/a.bas", kImage},
                        {"disk/b.BAS", kBadImage}})},
  });
}

TEST(CommandLine, SeveralListingsOnStandardOutputAreHeadedAsHeadDoes) {
  const Files two = {{"prog.bas", kImage}, {"b.bas", kOtherImage}, {"bad.bas", kBadImage}};
  check_cases({
      {{"-o", "-", "prog", "b.bas"},
       two,
       "",
       "==> prog.bas <==\r\n" + kListing + "\r\n==> b.bas <==\r\n" + kOtherListing,
       kBanner + listed("prog.bas", "(standard output)") + listed("b.bas", "(standard output)"),
       0,
       two},
      // An image whose header fails has no heading: the next is the first
      {{"-o", "-", "bad", "prog", "b"},
       two,
       "",
       "==> prog.bas <==\r\n" + kListing + "\r\n==> b.bas <==\r\n" + kOtherListing,
       kBanner + failed_header("bad.bas") + listed("prog.bas", "(standard output)") +
           listed("b.bas", "(standard output)"),
       1,
       two},
      {{"-", "-o", "-", "prog"},
       {{"prog.bas", kImage}},
       kOtherImage,
       "==> (standard input) <==\r\n" + kOtherListing + "\r\n==> prog.bas <==\r\n" + kListing,
       kBanner + listed("(standard input)", "(standard output)") +
           listed("prog.bas", "(standard output)"),
       0,
       {{"prog.bas", kImage}}},
      // A folder is headed whatever it holds, so that the name is shown
      {{"-o", "-", "one"},
       {{"one/prog.bas", kImage}},
       "",
       "==> one/prog.bas <==\r\n" + kListing,
       kBanner + listed("one/prog.bas", "(standard output)"),
       0,
       {{"one", "<directory>"}, {"one/prog.bas", kImage}}},
      // but one listing on standard output beside a folder listed into files is alone
      {{"-", "one"},
       {{"one/prog.bas", kImage}},
       kOtherImage,
       kOtherListing,
       kBanner + listed("(standard input)", "(standard output)") +
           listed("one/prog.bas", "one/prog.out"),
       0,
       {{"one", "<directory>"}, {"one/prog.bas", kImage}, {"one/prog.out", kListing}}},
  });
}

TEST(CommandLine, NoImageReplacesAnotherImagesListingInOneRun) {
  const Files game = {{"game.bas", kImage}, {"game.bak", kOtherImage}};
  const std::string second_refused =
      "Input file  : game.bak\nOutput file : game.out\n"
      "Error: game.out is already the listing of game.bas.\n";
  check_cases({
      {{"game.bas", "game.bak"},
       game,
       "",
       kBanner + listed("game.bas", "game.out") + second_refused,
       "",
       1,
       with(game, {{"game.out", kListing}})},
      // The same path spelt otherwise
      {{"game.bas", "sub/../game.bak"},
       with(game, {{"sub", "<directory>"}}),
       "",
       kBanner + listed("game.bas", "game.out") +
           "Input file  : sub/../game.bak\nOutput file : sub/../game.out\n"
           "Error: sub/../game.out is already the listing of game.bas.\n",
       "",
       1,
       with(game, {{"sub", "<directory>"}, {"game.out", kListing}})},
      // The same file through a link
      {{"a.bas", "b.bas"},
       {{"a.bas", kImage}, {"b.bas", kOtherImage}, {"b.out", "<link:a.out>"}},
       "",
       kBanner + listed("a.bas", "a.out") +
           "Input file  : b.bas\nOutput file : b.out\n"
           "Error: b.out is already the listing of a.bas.\n",
       "",
       1,
       {{"a.bas", kImage}, {"b.bas", kOtherImage}, {"b.out", "<link:a.out>"}, {"a.out", kListing}}},
      {{"-d", "out", "x/prog.bas", "y/prog.bas"},
       {{"x/prog.bas", kImage}, {"y/prog.bas", kOtherImage}, {"out", "<directory>"}},
       "",
       kBanner + listed("x/prog.bas", "out/prog.out") +
           "Input file  : y/prog.bas\nOutput file : out/prog.out\n"
           "Error: out/prog.out is already the listing of x/prog.bas.\n",
       "",
       1,
       {{"x", "<directory>"},
        {"x/prog.bas", kImage},
        {"y", "<directory>"},
        {"y/prog.bas", kOtherImage},
        {"out", "<directory>"},
        {"out/prog.out", kListing}}},
      // The same image named twice loses nothing
      {{"prog", "prog.bas"},
       {{"prog.bas", kImage}},
       "",
       kBanner + listed("prog.bas", "prog.out") + listed("prog.bas", "prog.out"),
       "",
       0,
       {{"prog.bas", kImage}, {"prog.out", kListing}}},
      // Standard output never collides
      {{"-o", "-", "game.bas", "game.bak"},
       game,
       "",
       "==> game.bas <==\r\n" + kListing + "\r\n==> game.bak <==\r\n" + kOtherListing,
       kBanner + listed("game.bas", "(standard output)") + listed("game.bak", "(standard output)"),
       0,
       game},
  });
}

TEST(CommandLine, DotlessNamesAreLookedUpInBothCasesThenAsTheyStand) {
  check_cases({
      {{"GAME"},
       {{"GAME.BAS", kImage}},
       "",
       kBanner + listed("GAME.BAS", "GAME.out"),
       "",
       0,
       {{"GAME.BAS", kImage}, {"GAME.out", kListing}}},
      {{"game"},
       {{"game.bas", kImage}, {"game.BAS", kOtherImage}},
       "",
       kBanner + listed("game.bas", "game.out"),
       "",
       0,
       {{"game.bas", kImage}, {"game.BAS", kOtherImage}, {"game.out", kListing}}},
      {{"GAME"},
       {{"GAME.BAS", kImage}, {"GAME/x.bas", kOtherImage}},
       "",
       kBanner + listed("GAME.BAS", "GAME.out"),
       "",
       0,
       {{"GAME.BAS", kImage},
        {"GAME", "<directory>"},
        {"GAME/x.bas", kOtherImage},
        {"GAME.out", kListing}}},
      // A folder where one image is expected says that it is one
      {{"-o", "x.txt", "dir"},
       {{"dir/prog.bas", kImage}},
       "",
       kBanner + "Input file  : dir\ndir cannot open.\n",
       "pelmora: dir: Is a directory\n",
       1,
       {{"dir", "<directory>"}, {"dir/prog.bas", kImage}}},
  });
}

TEST(CommandLine, QuietRunsSayOnlyWhatWentWrongEachLineNamingItsImage) {
  const Files some = {{"prog.bas", kImage}, {"bad.bas", kBadImage}, {"d.bas", kDamagedImage}};
  check_cases({
      {{"-q", "prog"}, some, "", "", "", 0, with(some, {{"prog.out", kListing}})},
      {{"-q", "bad", "prog", "missing"},
       some,
       "",
       "bad.bas: Error: Illegal header.\nmissing.bas cannot open.\n",
       "pelmora: missing.bas: No such file or directory\n",
       1,
       with(some, {{"prog.out", kListing}})},
      // A warning is no progress line
      {{"--quiet", "d"},
       some,
       "",
       "",
       "pelmora: d.bas is damaged: 1 anomaly (1 damage), the first damage at byte 20 (line 10); "
       "pelmora --check "
       "d.bas lists them\n",
       0,
       with(some, {{"d.out", kDamagedListing}})},
      {{"-q", "-o", "-", "prog"}, some, "", kListing, "", 0, some},
      {{"-q", "-o", "prog.bas", "prog"},
       some,
       "",
       "prog.bas: Error: prog.bas is the input file.\n",
       "",
       1,
       some},
      {{"-q", "game.bas", "game.bak"},
       {{"game.bas", kImage}, {"game.bak", kOtherImage}},
       "",
       "game.bak: Error: game.out is already the listing of game.bas.\n",
       "",
       1,
       {{"game.bas", kImage}, {"game.bak", kOtherImage}, {"game.out", kListing}}},
      {{"-q", "-x"}, some, "", "Error: unknown option -x.\n" + kUsage, kTryHelp, 1, some},
      {{"-q", "--check", "prog"}, some, "", "prog.bas: 2 records, 0 anomalies\n", "", 0, some},
  });
}

// A name with a control character in it is shown escaped, as ls -b shows
// it, wherever a console line, a text report or a heading names it, so that
// each message stays one line and no name drives the terminal; JSON
// escapes as JSON does, and the files keep their names.
TEST(CommandLine, NamesWithControlCharactersAreShownEscaped) {
  const std::string esc = "e\033[31mx";  // the escape sequence that turns text red
  const Files escaped = {{esc + ".bas", kImage}};
  const Files newline = {{"n\nl.bas", kDamagedImage}};
  const std::string slash_and_control = "b\\s\001";  // a backslash is doubled only here
  check_cases({
      {{esc},
       escaped,
       "",
       kBanner + listed("e\\033[31mx.bas", "e\\033[31mx.out"),
       "",
       0,
       with(escaped, {{esc + ".out", kListing}})},
      // The warning's first name is shown; the command to paste is quoted
      {{"-q", "n\nl"},
       newline,
       "",
       "",
       "pelmora: n\\012l.bas is damaged: 1 anomaly (1 damage), the first damage at byte 20 "
       "(line 10); pelmora --check $'n\\012l.bas' lists them\n",
       0,
       with(newline, {{"n\nl.out", kDamagedListing}})},
      {{slash_and_control, "b\\s"},
       {{slash_and_control, kImage}, {"b\\s.bas", kOtherImage}},
       "",
       kBanner + listed("b\\\\s\\001", "b\\\\s\\001.out") + listed("b\\s.bas", "b\\s.out"),
       "",
       0,
       {{slash_and_control, kImage},
        {slash_and_control + ".out", kListing},
        {"b\\s.bas", kOtherImage},
        {"b\\s.out", kOtherListing}}},
      {{"-o", "-", esc, "prog"},
       with(escaped, {{"prog.bas", kOtherImage}}),
       "",
       "==> e\\033[31mx.bas <==\r\n" + kListing + "\r\n==> prog.bas <==\r\n" + kOtherListing,
       kBanner + listed("e\\033[31mx.bas", "(standard output)") +
           listed("prog.bas", "(standard output)"),
       0,
       with(escaped, {{"prog.bas", kOtherImage}})},
      {{"--check", esc, "missing\t"},
       escaped,
       "",
       "e\\033[31mx.bas: 2 records, 0 anomalies\nmissing\\011.bas: cannot open\n",
       "pelmora: missing\\011.bas: No such file or directory\n",
       1,
       escaped},
      {{"--check", "--json", esc},
       escaped,
       "",
       "{\"image\":\"e\\u001B[31mx.bas\",\"anomalies\":[],\"status\":\"completed\",\"records\":2,"
       "\"damaged\":false}\n",
       "",
       0,
       escaped},
      {{"--xref", "-", esc},
       escaped,
       kImage,
       "(standard input): no line references\ne\\033[31mx.bas: no line references\n",
       "",
       0,
       escaped},
      // Folders, options and -d's folder, as typed
      {{"d\001"},
       {{"d\001/notes.txt", "notes"}},
       "",
       kBanner + "Error: d\\001 holds no .bas file.\n",
       "",
       1,
       {{"d\001", "<directory>"}, {"d\001/notes.txt", "notes"}}},
      {{"--\033[2J"},
       {},
       "",
       kBanner + "Error: unknown option --\\033[2J.\n" + kUsage,
       kTryHelp,
       1,
       {}},
      {{"-d", "L\001", "prog"},
       {{"prog.bas", kImage}, {"L\001", "a file"}},
       "",
       kBanner + "Error: L\\001 is not a folder.\n",
       "pelmora: L\\001: Not a directory\n",
       1,
       {{"prog.bas", kImage}, {"L\001", "a file"}}},
  });
}

// The cut of a name that begins with a dot is at the first dot after the
// leading ones; a name of dots, or of dots and .bas, gives no listing.
TEST(CommandLine, NamesThatBeginWithADotKeepTheirNameOrAreRefused) {
  const Files dots = {{".dot.bas", kImage}, {".other.bas", kOtherImage}, {"..bas", kImage}};
  const std::string no_name = "Input file  : ..bas\nError: ..bas gives no listing name.\n";
  check_cases({
      {{".dot.bas", ".other.bas"},
       dots,
       "",
       kBanner + listed(".dot.bas", ".dot.out") + listed(".other.bas", ".other.out"),
       "",
       0,
       with(dots, {{".dot.out", kListing}, {".other.out", kOtherListing}})},
      {{"..bas", ".dot.bas"},
       dots,
       "",
       kBanner + no_name + listed(".dot.bas", ".dot.out"),
       "",
       1,
       with(dots, {{".dot.out", kListing}})},
      {{"-q", "-d", "out", "..bas"},
       dots,
       "",
       "Error: ..bas gives no listing name.\n",
       "",
       1,
       with(dots, {{"out", "<directory>"}})},
      // Where no name is needed, none is missing
      {{"-o", "-", "..bas"},
       dots,
       "",
       kListing,
       kBanner + listed("..bas", "(standard output)"),
       0,
       dots},
      {{"-o", "x.out", "..bas"},
       dots,
       "",
       kBanner + listed("..bas", "x.out"),
       "",
       0,
       with(dots, {{"x.out", kListing}})},
      {{"--check", "..bas"}, dots, "", "..bas: 2 records, 0 anomalies\n", "", 0, dots},
      // An image that fails first says so, as ever
      {{".bas"},
       {},
       "",
       kBanner + "Input file  : .bas\n.bas cannot open.\n",
       "pelmora: .bas: No such file or directory\n",
       1,
       {}},
  });
}

TEST(CommandLine, FailuresSayWhyAsTheSystemSaysIt) {
  std::vector<CommandCase> cases = {
      {{"blocked"},
       {{"blocked.bas", kImage}, {"blocked.out", "<directory>"}},
       "",
       kBanner + names("blocked.bas", "blocked.out") + "Error: blocked.out cannot create.\n",
       "pelmora: blocked.out: Is a directory\n",
       1,
       {{"blocked.bas", kImage}, {"blocked.out", "<directory>"}}},
      {{"-o", "prog.bas/x.out", "prog"},
       {{"prog.bas", kImage}},
       "",
       kBanner + names("prog.bas", "prog.bas/x.out") + "Error: prog.bas/x.out cannot create.\n",
       "pelmora: prog.bas/x.out: Not a directory\n",
       1,
       {{"prog.bas", kImage}}},
      {{"ro/demo"},
       {{"ro", "<read-only directory>"}, {"ro/demo.bas", kImage}},
       "",
       kBanner + names("ro/demo.bas", "ro/demo.out") + "Error: ro/demo.out cannot create.\n",
       "pelmora: ro/demo.out: Permission denied\n",
       1,
       {{"ro", "<read-only directory>"}, {"ro/demo.bas", kImage}},
       true},
      {{"--check", "missing"},
       {},
       "",
       "missing.bas: cannot open\n",
       "pelmora: missing.bas: No such file or directory\n",
       1,
       {}},
  };
  if (fs::exists("/dev/full")) {
    cases.push_back(
        {{"full"},
         {{"full.bas", kImage}, {"full.out", "<link:/dev/full>"}},
         "",
         kBanner + names("full.bas", "full.out") + kWorking + "Error: full.out cannot write.\n",
         "pelmora: full.out: No space left on device\n",
         255,
         {{"full.bas", kImage}, {"full.out", "<link:/dev/full>"}}});
  }
  check_cases(cases);
}

TEST(CommandLine, ReadFailureSaysWhy) {
  // A folder read as standard input opens, and fails at the first read.
  test::TempDir dir;
  std::FILE* folder = std::fopen(dir.path().c_str(), "rb");
  if (folder == nullptr) GTEST_SKIP() << "a folder does not open as a stream here";
  test::CapturedStream out;
  test::CapturedStream err;
  const char* argv[] = {"pelmora", "-"};
  EXPECT_EQ(run(2, argv, {folder, out.file(), err.file()}), 1);
  std::fclose(folder);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), kBanner +
                            "Input file  : (standard input)\nError: (standard input) cannot read.\n"
                            "pelmora: (standard input): Is a directory\n");
}

// Each form takes its own options, and refuses every other with one
// message: a listing takes -q -o -d --fsync --strict --salvage; a report
// (--check, --xref) --json --salvage -q, prints no banner, and is not the
// other report.
TEST(CommandLine, EachFormTakesItsOwnOptionsAndRefusesTheRest) {
  // 10 PRINT A, 20 GOTO 10: its 0x1F at 32, after the 20 bytes of header
  // and preamble, the 7 of line 10 and 5 of line 20.
  const Files prog = {
      {"prog.bas", test::text(test::image_with_records(
                       test::concat({test::record(10, {0xFE, 0x60, 'A', 0x0D}),
                                     test::record(20, {0xFE, 0x2B, 0x1F, 0x00, 0x0A, 0x0D})})))}};
  const auto refused = [&](std::vector<std::string> args, const std::string& out) {
    return CommandCase{std::move(args), prog, "", out + kUsage, kTryHelp, 1, prog};
  };
  const std::string xref = "prog.bas: line 10: from 20\n";
  const std::vector<CommandCase> cases = {
      refused({"--xref", "-o", "x", "prog"}, "Error: -o has no use with --xref.\n"),
      refused({"--xref", "--output-dir=out", "prog"}, "Error: -d has no use with --xref.\n"),
      refused({"--check", "--fsync", "prog"}, "Error: --fsync has no use with --check.\n"),
      refused({"--strict", "--xref", "prog"}, "Error: --strict has no use with --xref.\n"),
      refused({"--check", "--xref", "prog"}, "Error: --xref has no use with --check.\n"),
      refused({"--xref", "--check", "prog"}, "Error: --check has no use with --xref.\n"),
      refused({"--xref"}, ""),
      refused({"--check"}, ""),
      refused({"--check", "-x"}, "Error: unknown option -x.\n"),
      refused({"-q", "--check", "--strict"}, "Error: --strict has no use with --check.\n"),
      refused({"--fsync", "-o", "-", "prog"}, kBanner + "Error: --fsync has no use with -o -.\n"),
      refused({"--json", "prog"}, kBanner + "Error: --json needs --check.\n"),
      {{"-q", "--salvage", "--xref", "prog"}, prog, "", xref, "", 0, prog},
      {{"--xref", "--json", "prog"},
       prog,
       "",
       "{\"image\":\"prog.bas\",\"references\":[{\"target\":10,\"exists\":true,\"from\":[{"
       "\"line\":20,\"offset\":32}]}],\"status\":\"completed\"}\n",
       "",
       0,
       prog},
  };
  check_cases(cases);
}

TEST(CommandLine, OptionsAreReadAsGetoptLongReadsThem) {
  const Files prog = {{"prog.bas", kImage}};
  const auto refused = [&](std::vector<std::string> args, const std::string& error) {
    return CommandCase{std::move(args), prog, "", kBanner + error + kUsage, kTryHelp, 1, prog};
  };
  const Files prog_out = {{"prog.bas", kImage}, {"out", "<directory>"}};
  const auto into_out = [&](std::vector<std::string> args) {
    return CommandCase{std::move(args),
                       prog_out,
                       "",
                       kBanner + listed("prog.bas", "out/prog.out"),
                       "",
                       0,
                       with(prog_out, {{"out/prog.out", kListing}})};
  };
  const auto quietly_to_list_txt = [&](std::vector<std::string> args) {
    return CommandCase{std::move(args), prog, "", "", "", 0, with(prog, {{"list.txt", kListing}})};
  };
  check_cases({
      // Short options combined, a value glued on or apart
      quietly_to_list_txt({"-qo", "list.txt", "prog"}),
      quietly_to_list_txt({"-qolist.txt", "prog"}),
      quietly_to_list_txt({"prog", "-q", "--output", "list.txt"}),
      into_out({"-d", "out", "prog"}),
      into_out({"-dout", "prog"}),
      into_out({"--output-dir", "out", "prog"}),
      into_out({"prog", "--output-dir=out"}),
      // Long options by their whole names, or by a beginning of one that begins
      // no other, as getopt_long takes them; named as typed
      into_out({"--output-d", "out", "prog"}),
      into_out({"prog", "--output-=out"}),
      quietly_to_list_txt({"--qui", "--output", "list.txt", "prog"}),
      {{"--vers"}, prog, "", "pelmora 2.0\n", "", 0, prog},
      {{"--x", "prog"}, prog, "", "prog.bas: no line references\n", "", 0, prog},
      refused({"--s", "prog"}, "Error: option --s is ambiguous (--salvage, --strict).\n"),
      refused({"--out=x", "prog"}, "Error: option --out is ambiguous (--output, --output-dir).\n"),
      refused({"--outpu", "x", "prog"},
              "Error: option --outpu is ambiguous (--output, --output-dir).\n"),
      refused({"--output-dirs", "out", "prog"}, "Error: unknown option --output-dirs.\n"),
      refused({"--sal=1", "prog"}, "Error: option --sal takes no value.\n"),
      // A report's refusals have no banner
      {{"--ch", "--st", "prog"},
       prog,
       "",
       "Error: --strict has no use with --check.\n" + kUsage,
       kTryHelp,
       1,
       prog},
      // Standard input can be read once: refused before anything is read
      refused({"-", "-"}, "Error: - is named more than once.\n"),
      {{"--check", "-", "prog", "-"},
       prog,
       "",
       "Error: - is named more than once.\n" + kUsage,
       kTryHelp,
       1,
       prog},
      refused({"-o", "-", "-", "--", "-"}, "Error: - is named more than once.\n"),
      refused({"--output=", "prog"}, "Error: option --output needs a file name.\n"),
      refused({"prog", "--output", ""}, "Error: option --output needs a file name.\n"),
      refused({"prog", "--output-dir"}, "Error: option --output-dir needs a folder name.\n"),
      refused({"prog", "-d"}, "Error: option -d needs a folder name.\n"),
      {{"-qd"}, prog, "", "Error: option -d needs a folder name.\n" + kUsage, kTryHelp, 1, prog},
      refused({"--quiet=yes", "prog"}, "Error: option --quiet takes no value.\n"),
      refused({"--check=all", "prog"}, "Error: option --check takes no value.\n"),
      refused({"--strict=", "prog"}, "Error: option --strict takes no value.\n"),
      // The letters after an unknown one still count
      {{"-xV", "prog"}, prog, "", "pelmora 2.0\n", "", 0, prog},
      {{"-xq", "prog"}, prog, "", "Error: unknown option -x.\n" + kUsage, kTryHelp, 1, prog},
      // -o with no image: the usage line alone
      refused({"-o", "list.txt"}, ""),
      // (where standard output is to hold the listing, messages go to standard error)
      {{"-o", "-"}, prog, "", "", kBanner + kUsage + kTryHelp, 1, prog},
  });
}

TEST(CommandLine, HelpNamesEveryOptionAndStatusAndTouchesNoFile) {
  for (const char* option : {"-h", "--help"}) {
    test::TempDir dir;
    test::write_file(dir / "prog.bas", Bytes(kImage.begin(), kImage.end()));
    const Ran ran = run_in(dir.path(), {"prog", option}, "");
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    ASSERT_TRUE(ran.out.starts_with(kBanner + "Usage: pelmora [OPTION]... IMAGE...\n")) << ran.out;
    for (const char* word : {"-o, --output FILE",
                             "-d, --output-dir DIR",
                             "-q, --quiet",
                             "--fsync",
                             "--check",
                             "--json",
                             "--strict",
                             "--salvage",
                             "--xref",
                             "-h, --help",
                             "-V, --version",
                             "\n  --  ",
                             ".bas",
                             ".out",
                             "standard input",
                             "standard output",
                             "Exit status",
                             " 0 ",
                             " 1 ",
                             " 2 ",
                             "255 "}) {
      EXPECT_NE(ran.out.find(word), std::string::npos) << option << ": no " << word;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = ran.out.find('\n', start)) != std::string::npos; start = end + 1)
      EXPECT_LE(end - start, 79u) << ran.out.substr(start, end - start);
    EXPECT_EQ(files_in(dir.path()), (Files{{"prog.bas", kImage}}));
  }
}

TEST(CommandLine, MessagesThatCannotBeWrittenGiveStatusOneButAReaderThatWentAwayDoesNot) {
  std::signal(SIGPIPE, SIG_IGN);  // as the command has it
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  std::FILE* gone = fdopen(ends[1], "w");
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(gone, nullptr);
  struct Case {
    const char* what;
    std::FILE* out;
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"a reader gone", gone, {"prog"}, "", 0},
      {"a full device", full, {"prog"}, "Error: standard output cannot write.\n", 1},
      {"a full device, --version",
       full,
       {"--version"},
       "Error: standard output cannot write.\n",
       1},
      {"a full device, --help", full, {"--help"}, "Error: standard output cannot write.\n", 1},
      {"a full device, a failed image",
       full,
       {"missing"},
       "pelmora: missing.bas: No such file or directory\nError: standard output cannot write.\n",
       1},
  };
  for (const Case& c : cases) {
    if (c.out == nullptr) continue;  // no /dev/full here
    test::TempDir dir;
    test::write_file(dir / "prog.bas", Bytes(kImage.begin(), kImage.end()));
    const Ran ran = run_in(dir.path(), c.args, "", c.out);
    EXPECT_EQ(ran.status, c.status) << c.what;
    EXPECT_EQ(ran.err, c.err) << c.what;
    if (c.args.front() == "prog") {
      EXPECT_EQ(test::text(test::read_file(dir / "prog.out")), kListing) << c.what;
    }
  }
  std::fclose(gone);
  if (full != nullptr) std::fclose(full);
}

TEST(CommandLine, WorstStatusOfSeveralImagesIsTheHighest) {
  test::TempDir dir;
  test::write_file(dir / "prog.bas", Bytes(kImage.begin(), kImage.end()));
  fs::create_directory(dir / "blocked.out");  // "blocked.out cannot create."
  test::write_file(dir / "blocked.bas", Bytes(kImage.begin(), kImage.end()));
  if (fs::exists("/dev/full")) {
    fs::create_symlink("/dev/full", dir / "full.out");  // "full.out cannot write."
    test::write_file(dir / "full.bas", Bytes(kImage.begin(), kImage.end()));
    EXPECT_EQ(run_in(dir.path(), {"blocked", "full", "prog"}, "").status, 255);
  }
  EXPECT_EQ(run_in(dir.path(), {"prog", "blocked", "prog"}, "").status, 1);
  EXPECT_EQ(run_in(dir.path(), {"prog", "prog"}, "").status, 0);
}

// Small images are listed several at once where there are CPUs for it: what
// the run prints, on both streams, the files it leaves and its status must
// be what listing the images one by one gives.
TEST(CommandLine, ManySmallImagesAtOnceSayWhatOneByOneSays) {
  const std::string damaged = test::text(test::image_with_records(
      test::concat({test::record(20, {'A', 0x0D}), test::record(10, {'B'})})));
  const auto fill = [&](const fs::path& dir) {
    fs::create_directory(dir / "disk");
    fs::create_directory(dir / "disk/sub");
    for (int i = 0; i < 40; ++i) {
      const std::string name = "disk/" + std::string(i % 3 == 0 ? "sub/" : "") + "p" +
                               std::to_string(i) + (i % 4 == 0 ? ".BAS" : ".bas");
      const std::string& image = i % 7 == 3 ? kBadImage : i % 5 == 1 ? damaged : kImage;
      test::write_file(dir / name, Bytes(image.begin(), image.end()));
    }
    fs::create_directory(dir / "disk/p9.out");  // its listing cannot be created
    fs::create_directory(dir / "lists");
  };
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-q"}, {"-q", "-d", "lists"}, {"--strict"}}) {
    test::TempDir together;
    fill(together.path());
    std::vector<std::string> args = options;
    args.push_back("disk");
    const Ran at_once = run_in(together.path(), args, "");

    // The same images, named one at a time, each in a run of its own.
    test::TempDir alone;
    fill(alone.path());
    std::string out = options.empty() || options[0] != "-q" ? kBanner : "";
    std::string err;
    int status = 0;
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(alone / "disk")) {
      const std::string name = fs::relative(entry.path(), alone.path()).string();
      if (entry.is_regular_file() && (name.ends_with(".bas") || name.ends_with(".BAS")))
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());  // byte order, as the walk goes
    for (const std::string& name : names) {
      std::vector<std::string> one = options;
      if (options.size() == 3) one.back() = "lists/" + fs::path(name).parent_path().string();
      one.push_back(name);
      if (options.size() == 3) {
        // A walked folder's structure, and its own name, are kept below -d's folder.
        fs::create_directories(alone / one[2]);
      }
      const Ran ran = run_in(alone.path(), one, "");
      out += ran.out.substr(ran.out.starts_with(kBanner) ? kBanner.size() : 0);
      err += ran.err;
      status = worse_status(status, ran.status);
    }
    const std::string call = shown(args);
    EXPECT_EQ(at_once.out, out) << call;
    EXPECT_EQ(at_once.err, err) << call;
    EXPECT_EQ(at_once.status, status) << call;
    EXPECT_EQ(files_in(together.path()), files_in(alone.path())) << call;
  }
}

}  // namespace
}  // namespace pelmora
