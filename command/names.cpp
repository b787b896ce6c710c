#include "command/names.h"

#include "pass/names.h"

namespace pelmora {
namespace {

std::string_view separators_of(PathStyle style) {
  switch (style) {
    case PathStyle::kPosix:
      return kPosixSeparators;
    case PathStyle::kWindows:
      return kWindowsSeparators;
    case PathStyle::kNative:
      break;
  }
  return kNativeSeparators;
}

char separator_of(PathStyle style) {
  // The separator a system's own tools write; the first of the set is "/".
  return separators_of(style).find('\\') == std::string_view::npos ? '/' : '\\';
}

}  // namespace

FileNames derive_names(std::string_view argument, PathStyle style) {
  FileNames names;
  names.input_path = argument;
  if (is_dotless(argument, style)) names.input_path += ".bas";
  names.output_path = listing_name_for(argument, separators_of(style));
  return names;
}

bool is_dotless(std::string_view name, PathStyle style) {
  return name.find('.', file_name_start(name, separators_of(style))) == std::string_view::npos;
}

bool is_image_name(std::string_view name) {
  constexpr std::string_view kExtension = ".bas";
  if (name.size() < kExtension.size()) return false;
  const std::string_view end = name.substr(name.size() - kExtension.size());
  for (std::size_t i = 0; i < kExtension.size(); ++i) {
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
    if (c != kExtension[i]) return false;
  }
  return true;
}

std::string_view file_name_of(std::string_view path, PathStyle style) {
  return path.substr(file_name_start(path, separators_of(style)));
}

std::string join_path(std::string_view folder, std::string_view name, PathStyle style) {
  std::string path(folder);
  if (!path.empty() && separators_of(style).find(path.back()) == std::string_view::npos)
    path += separator_of(style);
  return path.append(name);
}

std::string listing_in_folder(std::string_view folder, std::string_view relative, PathStyle style) {
  return join_path(folder, listing_name_for(relative, separators_of(style)), style);
}

}  // namespace pelmora
