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

}  // namespace

FileNames derive_names(std::string_view argument, PathStyle style) {
  const std::string_view separators = separators_of(style);
  FileNames names;
  names.input_path = argument;
  if (argument.find('.', file_name_start(argument, separators)) == std::string_view::npos)
    names.input_path += ".bas";
  names.output_path = listing_name_for(argument, separators);
  return names;
}

}  // namespace pelmora
