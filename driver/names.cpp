/*
 * Works out both paths from the text of the argument alone, without looking at the disk.
 */
#include "driver/names.h"

namespace pelmora {

FileNames derive_names(std::string_view argument, std::string_view separators) {
  const std::size_t last_separator = argument.find_last_of(separators);
  const std::size_t name_start = last_separator == std::string_view::npos ? 0 : last_separator + 1;
  const std::size_t first_dot = argument.find('.', name_start);

  FileNames names;
  names.input_path = argument;
  if (first_dot == std::string_view::npos) names.input_path += ".bas";
  // Without a dot, npos keeps the whole argument: a.d/prog gives a.d/prog.out, while x.y.z gives
  // x.out.
  names.output_path = argument.substr(0, first_dot);
  names.output_path += ".out";
  return names;
}

}  // namespace pelmora
