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

}  // namespace pelmora
