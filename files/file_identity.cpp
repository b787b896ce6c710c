// Whether two paths lead to one file.
#include "files/file_identity.h"

#include <filesystem>
#include <system_error>

#include "pelmora/files.h"

namespace pelmora {

std::string file_identity(const std::string& name) {
  if (std::optional<std::string> number = file_number(name)) return *std::move(number);
  // No file yet: the path it leads to, through links (one that leads
  // nowhere yet included) and with the folders on the way resolved.
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::absolute(name, error);
  if (error) {
    std::string key = "name:" + name;
    in_one_spelling(key);
    return key;
  }
  for (int links = 0; links < 40 && fs::is_symlink(fs::symlink_status(path, error)); ++links) {
    const fs::path target = fs::read_symlink(path, error);
    if (error) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  const fs::path canonical = fs::weakly_canonical(path, error);
  std::string key = "path:" + (error ? path.lexically_normal() : canonical).string();
  in_one_spelling(key);
  return key;
}

}  // namespace pelmora
