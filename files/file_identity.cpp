// Whether two paths lead to one file.
#include "files/file_identity.h"

#include <filesystem>
#include <system_error>

#include "pelmora/files.h"

namespace pelmora {

std::string file_identity(const std::string& name) {
  if (std::optional<std::string> number = file_number(name)) return *std::move(number);
  // No file yet: the nearest folder on its way that exists, by its own
  // number where the system has one, and the names below it. A folder
  // reached through a link, or mounted a second time (a bind mount), is
  // the same folder, however the path spells it.
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::absolute(name, error);
  if (error) {
    std::string key = "name:" + name;
    in_one_spelling(key);
    return key;
  }
  path = path.lexically_normal();
  // A link that leads nowhere yet is the path it leads to.
  for (int links = 0; links < 40 && fs::is_symlink(fs::symlink_status(path, error)); ++links) {
    const fs::path target = fs::read_symlink(path, error);
    if (error) break;
    path = (target.is_absolute() ? target : path.parent_path() / target).lexically_normal();
  }
  fs::path below = path.filename();
  for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (std::optional<std::string> number = file_number(folder.string())) {
      std::string key = *number + "/" + below.generic_string();
      in_one_spelling(key);
      return key;
    }
    if (!folder.has_relative_path()) break;  // the root, which has no number here
    below = folder.filename() / below;
  }
  const fs::path canonical = fs::weakly_canonical(path, error);
  std::string key = "path:" + (error ? path.lexically_normal() : canonical).string();
  in_one_spelling(key);
  return key;
}

}  // namespace pelmora
