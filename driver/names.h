// How the image and listing names follow from the one argument.
#pragma once

#include <string>
#include <string_view>

namespace pelmora {

struct FileNames {
  std::string input_path;
  std::string output_path;
};

// Characters that end a directory part of a path.
inline constexpr std::string_view kPosixSeparators = "/";
inline constexpr std::string_view kWindowsSeparators = "/\\:";
#ifdef _WIN32
inline constexpr std::string_view kNativeSeparators = kWindowsSeparators;
#else
inline constexpr std::string_view kNativeSeparators = kPosixSeparators;
#endif

// The input is the argument, with ".bas" added when its file-name part (after
// the last separator) holds no "."; the listing is the input cut at the first
// "." of that file-name part, with ".out" added. Directory parts stay as given.
FileNames derive_names(std::string_view argument, std::string_view separators = kNativeSeparators);

}  // namespace pelmora
