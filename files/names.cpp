// How the command names files: where a path's file-name part starts, and
// the listing's name for an image.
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
  std::string name(image_name.substr(0, image_name.find('.', file_name_start(image_name, style))));
  return name += ".out";
}

}  // namespace pelmora
