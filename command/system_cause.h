// The system's words for an error number, as the command prints a cause.
#pragma once

#include <string>
#include <system_error>

namespace pelmora {

// "No such file or directory" for ENOENT; empty for 0, which says nothing.
inline std::string system_cause(int error) {
  return error == 0 ? std::string() : std::generic_category().message(error);
}

}  // namespace pelmora
