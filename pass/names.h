// How the command names files: where a path's file-name part starts, and
// the listing's name for an image.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmora {

// Characters that end a directory part of a path.
inline constexpr std::string_view kPosixSeparators = "/";
inline constexpr std::string_view kWindowsSeparators = "/\\:";
#ifdef _WIN32
inline constexpr std::string_view kNativeSeparators = kWindowsSeparators;
#else
inline constexpr std::string_view kNativeSeparators = kPosixSeparators;
#endif

// Where the file-name part of path starts: after its last separator.
std::size_t file_name_start(std::string_view path, std::string_view separators);

// The listing's name for an image: path with its file-name part cut at its
// first dot and ".out" added; directory parts stay as given.
std::string listing_name_for(std::string_view path, std::string_view separators);

}  // namespace pelmora
