// How the image's and the listing's names follow from an argument.
#pragma once

#include <string>
#include <string_view>

namespace pelmora {

struct FileNames {
  std::string input_path;
  std::string output_path;
};

// Where names are split into directory parts and a file-name part.
enum class PathStyle { kNative, kPosix, kWindows };

// The input is the argument, with ".bas" added when its file-name part (after
// the last separator) holds no "."; the listing is the input cut at the first
// "." of that file-name part, with ".out" added. Directory parts stay as given.
FileNames derive_names(std::string_view argument, PathStyle style = PathStyle::kNative);

// True iff name holds no "." after its last separator: a name that the
// command looks up as NAME.bas, NAME.BAS, then NAME.
bool is_dotless(std::string_view name, PathStyle style = PathStyle::kNative);

// True iff name ends in ".bas" in any case: the files a folder's walk lists.
bool is_image_name(std::string_view name);

// The file-name part of path: what follows its last separator.
std::string_view file_name_of(std::string_view path, PathStyle style = PathStyle::kNative);

// folder and name joined: "/" between them (on Windows "\"), unless folder
// is empty or already ends in a separator.
std::string join_path(std::string_view folder, std::string_view name,
                      PathStyle style = PathStyle::kNative);

// The listing of the image at relative (below the folder the image was
// found in, or its file-name part) inside folder: the name it would have
// beside the image, under folder. ("out", "sub/GAME.BAS": "out/sub/GAME.out".)
std::string listing_in_folder(std::string_view folder, std::string_view relative,
                              PathStyle style = PathStyle::kNative);

}  // namespace pelmora
