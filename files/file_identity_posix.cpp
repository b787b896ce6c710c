#include <sys/stat.h>

#include "files/file_identity.h"

namespace pelmora {

std::optional<std::string> file_number(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// Names that differ are other files.
void in_one_spelling(std::string&) {}

}  // namespace pelmora
