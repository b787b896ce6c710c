/*
 * Finds where a path's file name starts and builds the listing's name from it.
 */
#include "pass/names.h"

#include "pelmora/pelmora.h"

namespace pelmora {

std::size_t file_name_start(std::string_view path, std::string_view separators) {
  const std::size_t last = path.find_last_of(separators);
  return last == std::string_view::npos ? 0 : last + 1;
}

std::string listing_name_for(std::string_view path, std::string_view separators) {
  // Searching from the file name keeps directory dots: "a.b/c.d" gives "a.b/c.out". Without a dot,
  // npos keeps the whole path.
  std::string name(path.substr(0, path.find('.', file_name_start(path, separators))));
  return name += ".out";
}

std::string listing_name_for(std::string_view image_name) {
  return listing_name_for(image_name, kNativeSeparators);
}

}  // namespace pelmora
