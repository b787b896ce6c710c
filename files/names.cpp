// How the command names files: where a path's file-name part starts, and
// the listing's name for an image.
#include <algorithm>

#include "pelmora/files.h"

namespace pelmora {
namespace {

#ifdef _WIN32
constexpr PathStyle kThisSystem = PathStyle::kWindows;
#else
constexpr PathStyle kThisSystem = PathStyle::kPosix;
#endif

}  // namespace

std::string_view path_separators(PathStyle style) {
  if (style == PathStyle::kNative) style = kThisSystem;
  return style == PathStyle::kWindows ? "/\\:" : "/";
}

std::size_t file_name_start(std::string_view path, PathStyle style) {
  const std::size_t last = path.find_last_of(path_separators(style));
  return last == std::string_view::npos ? 0 : last + 1;
}

std::string listing_name_for(std::string_view image_name, PathStyle style) {
  const std::size_t start = file_name_start(image_name, style);
  // Leading dots belong to the name (.dot.bas gives .dot.out): the cut is
  // at the first dot after them.
  const std::size_t stem = image_name.find_first_not_of('.', start);
  if (stem == std::string_view::npos) return {};  // dots alone, or nothing
  const std::size_t cut = image_name.find('.', stem);
  if (stem > start) {
    // Dots and ".bas", in any case, are an extension with no name before it.
    std::string_view rest = image_name.substr(stem);
    constexpr std::string_view kBas = "bas";
    if (cut == std::string_view::npos && rest.size() == kBas.size() &&
        std::equal(rest.begin(), rest.end(), kBas.begin(),
                   [](char a, char b) { return (a | 0x20) == b; }))
      return {};
  }
  std::string name(image_name.substr(0, cut));
  return name += ".out";
}

}  // namespace pelmora
