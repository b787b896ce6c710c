/*
 * Takes path strings apart and puts them together by the separators of a PathStyle, working on the
 * text alone. The functions that look at a file name find its start through file_name_start, and
 * listing_in_folder feeds what listing_name_for gives into join_path. The views returned point
 * into the caller's string, so that string must outlive them.
 */
#include "command/names.h"

namespace pelmora {
namespace {

char separator_of(PathStyle style) {
  // The separator a system's own tools write; the first of the set is "/".
  return path_separators(style).find('\\') == std::string_view::npos ? '/' : '\\';
}

}  // namespace

bool is_dotless(std::string_view name, PathStyle style) {
  return name.find('.', file_name_start(name, style)) == std::string_view::npos;
}

bool is_image_name(std::string_view name) {
  constexpr std::string_view kExtension = ".bas";
  if (name.size() < kExtension.size()) return false;
  const std::string_view end = name.substr(name.size() - kExtension.size());
  for (std::size_t i = 0; i < kExtension.size(); ++i) {
    // Folds ASCII letters by hand, so the locale has no say: ".BaS" matches.
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
    if (c != kExtension[i]) return false;
  }
  return true;
}

std::string_view file_name_of(std::string_view path, PathStyle style) {
  return path.substr(file_name_start(path, style));
}

std::string join_path(std::string_view folder, std::string_view name, PathStyle style) {
  std::string path(folder);
  // The empty test comes first because back() on an empty string is undefined.
  if (!path.empty() && path_separators(style).find(path.back()) == std::string_view::npos)
    path += separator_of(style);
  return path.append(name);
}

std::string_view folder_own_name(std::string_view folder, PathStyle style) {
  // Trailing slashes go; a drive's colon stays, and leaves no name after it.
  const std::string_view slashes = path_separators(style) == "/" ? "/" : "/\\";
  const std::size_t end = folder.find_last_not_of(slashes);
  if (end == std::string_view::npos) return {};
  // For "disk/sub//" end is 7, so "disk/sub" is what gets split.
  const std::string_view name = file_name_of(folder.substr(0, end + 1), style);
  return name == "." || name == ".." ? std::string_view() : name;
}

std::string listing_in_folder(std::string_view folder, std::string_view relative, PathStyle style) {
  const std::string name = listing_name_for(relative, style);
  // Joining an empty name to "out" would give "out/", so emptiness is passed on as it is.
  return name.empty() ? name : join_path(folder, name, style);
}

}  // namespace pelmora
