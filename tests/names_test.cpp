/*
 * Pins down the text rules that turn an argument into an image path and a listing path, and those
 * that place a listing below an output folder. The derive_names() tables go through check_names(),
 * which compares both paths for each row, while the folder tests loop over tables of their own and
 * call the tested function directly. Where separators matter the path style is passed in
 * explicitly, so POSIX and Windows rules can both be checked on one platform. The tests share no
 * mutable state and can run in any order.
 */
#include "command/names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pelmora {
namespace {

// The names that an argument stands for where no file is found: the image
// that find_image() would look for (NAME.bas for a dotless NAME), and the
// listing that the run gives it.
struct FileNames {
  std::string input_path;
  // Empty when nothing is left to name the listing after, as for ".bas" or "dir/"; input_path is
  // still filled in then.
  std::string output_path;
};

FileNames derive_names(std::string_view argument, PathStyle style) {
  FileNames names;
  names.input_path = argument;
  // The style can change the answer: "..\\work\\prog" gains ".bas" under kWindows, but under
  // kPosix its leading dots belong to the name, so it stays as it is.
  if (is_dotless(argument, style)) names.input_path += ".bas";
  // Derived from the argument, not from the extended input_path, so the two results are
  // independent: "" gives ".bas" and an empty listing name.
  names.output_path = listing_name_for(argument, style);
  return names;
}

struct NameCase {
  const char* argument;
  const char* input;
  const char* output;
};

// The array arrives as a pointer, so count must be its real length. EXPECT_EQ lets later rows run
// after a mismatch, and the printed argument tells which row failed.
void check_names(const NameCase* cases, std::size_t count, PathStyle style) {
  for (std::size_t i = 0; i < count; ++i) {
    const NameCase& c = cases[i];
    const FileNames names = derive_names(c.argument, style);
    EXPECT_EQ(names.input_path, c.input) << "argument " << c.argument;
    EXPECT_EQ(names.output_path, c.output) << "argument " << c.argument;
  }
}

// The listing name is cut at the first dot after any leading ones: "a.b.c" gives "a.out" and
// "..x.y" gives "..x.out". The two paths may coincide, as "prog.out" shows.
TEST(DeriveNames, BareNamesAndDirectoryParts) {
  static const NameCase cases[] = {
      // Bare names
      {"prog", "prog.bas", "prog.out"},
      {"prog.txt", "prog.txt", "prog.out"},
      {"prog.", "prog.", "prog.out"},
      {"a.b.c", "a.b.c", "a.out"},
      {"prog.out", "prog.out", "prog.out"},
      {"", ".bas", ""},
      // Leading dots stay in the name; dots alone, or with .bas, give none
      {".dot.bas", ".dot.bas", ".dot.out"},
      {".game", ".game", ".game.out"},
      {"..x.y", "..x.y", "..x.out"},
      {".bas", ".bas", ""},
      {"..BAS", "..BAS", ""},
      {"...", "...", ""},
      {".bas.bak", ".bas.bak", ".bas.out"},
      {"sub/.dot.bas", "sub/.dot.bas", "sub/.dot.out"},
      {"../.bas", "../.bas", ""},
      // Only the file-name part decides about ".bas" and the cut
      {"./prog.bas", "./prog.bas", "./prog.out"},
      {"./prog", "./prog.bas", "./prog.out"},
      {"../work/prog", "../work/prog.bas", "../work/prog.out"},
      {"dir.d/prog", "dir.d/prog.bas", "dir.d/prog.out"},
      {"dir.d/sub/a.b.c", "dir.d/sub/a.b.c", "dir.d/sub/a.out"},
      {"/abs/path.x/prog.bas", "/abs/path.x/prog.bas", "/abs/path.x/prog.out"},
      {"dir/", "dir/.bas", ""},
      // A backslash is an ordinary character here
      {"..\\work\\prog", "..\\work\\prog", "..\\work\\prog.out"},
      {"a\\b.c", "a\\b.c", "a\\b.out"},
  };
  check_names(cases, std::size(cases), PathStyle::kPosix);
}

// Both slashes and the drive colon end the directory part, so in "C:.dot.bas" the dot after the
// colon counts as a leading one and stays: "C:.dot.out".
TEST(DeriveNames, WindowsSeparatorsAndDriveColon) {
  static const NameCase cases[] = {
      {"prog", "prog.bas", "prog.out"},
      {"a.b.c", "a.b.c", "a.out"},
      {"..\\work\\prog", "..\\work\\prog.bas", "..\\work\\prog.out"},
      {"dir.d\\prog.txt", "dir.d\\prog.txt", "dir.d\\prog.out"},
      {"C:prog", "C:prog.bas", "C:prog.out"},
      {"C:\\dir.x\\prog", "C:\\dir.x\\prog.bas", "C:\\dir.x\\prog.out"},
      {"C:.dot.bas", "C:.dot.bas", "C:.dot.out"},
      {"dir\\.bas", "dir\\.bas", ""},
      {"dir.d/prog", "dir.d/prog.bas", "dir.d/prog.out"},
  };
  check_names(cases, std::size(cases), PathStyle::kWindows);
}

TEST(DeriveNames, LongNamesAreKeptWhole) {
  const std::string stem(300, 'x');
  // The joined string is a temporary that lives only until this statement ends; the result stays
  // valid because FileNames owns its strings.
  const FileNames names = derive_names("d/" + stem, PathStyle::kPosix);
  EXPECT_EQ(names.input_path, "d/" + stem + ".bas");
  EXPECT_EQ(names.output_path, "d/" + stem + ".out");
}

// A separator is added only where the folder does not already end in one. "D:" gets none, since
// "D:\\x.out" would mean the drive's root instead of its current directory.
TEST(FolderNames, ListingsGoIntoTheFolderWithTheFoldersBelowTheImage) {
  struct Case {
    PathStyle style;
    const char* folder;
    const char* relative;
    const char* listing;
  };
  static const Case cases[] = {
      {PathStyle::kPosix, "out", "GAME.BAS", "out/GAME.out"},
      {PathStyle::kPosix, "out/", "sub/a.b.bas", "out/sub/a.out"},
      {PathStyle::kPosix, "/abs/out", "prog", "/abs/out/prog.out"},
      // A backslash is an ordinary character here
      {PathStyle::kPosix, "out\\", "x.bas", "out\\/x.out"},
      {PathStyle::kWindows, "out", "sub\\GAME.BAS", "out\\sub\\GAME.out"},
      {PathStyle::kWindows, "out/", "x.bas", "out/x.out"},
      {PathStyle::kWindows, "D:", "x.bas", "D:x.out"},
      // No listing name, no listing in the folder
      {PathStyle::kPosix, "out", "sub/..bas", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(listing_in_folder(c.folder, c.relative, c.style), c.listing)
        << c.folder << " " << c.relative;
}

// The name a folder named on the command line keeps below -d's folder.
TEST(FolderNames, ANamedFolderKeepsItsLastNameUnlessItHasNone) {
  struct Case {
    PathStyle style;
    const char* folder;
    const char* own;
  };
  // Trailing separators are passed over before the last name is taken, so "disk//" gives "disk".
  // Dot names are not resolved: "disk/.." gives an empty name, not that of the parent.
  static const Case cases[] = {
      {PathStyle::kPosix, "disk", "disk"},   {PathStyle::kPosix, "ro/disk/sub", "sub"},
      {PathStyle::kPosix, "disk//", "disk"}, {PathStyle::kPosix, "./disk", "disk"},
      {PathStyle::kPosix, ".disk", ".disk"}, {PathStyle::kPosix, ".", ""},
      {PathStyle::kPosix, "..", ""},         {PathStyle::kPosix, "disk/..", ""},
      {PathStyle::kPosix, "disk/./", ""},    {PathStyle::kPosix, "/", ""},
      {PathStyle::kPosix, "a\\b", "a\\b"},   {PathStyle::kWindows, "C:\\disk\\", "disk"},
      {PathStyle::kWindows, "C:\\", ""},     {PathStyle::kWindows, "C:", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(folder_own_name(c.folder, c.style), c.own) << c.folder;
}

TEST(FolderNames, ImagesEndInBasInAnyCase) {
  for (const char* name : {"a.bas", "A.BAS", "dir.d/x.Bas", "a.b.bAs"})
    EXPECT_TRUE(is_image_name(name)) << name;
  // Each name misses by one detail, such as the absent dot in "abas" or the trailing space in
  // "a.bas ".
  for (const char* name : {"a.bas.txt", "abas", "bas", "a.ba", "a.bas "})
    EXPECT_FALSE(is_image_name(name)) << name;
}

}  // namespace
}  // namespace pelmora
