// The folders below -d's on Windows: made by their paths, which the listing
// is then made along (links there need rights that few users have).
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "driver/listing_folder.h"
#include "pelmora/files.h"

namespace pelmora {

ListingFolder::~ListingFolder() = default;

ListingFolder::Entered ListingFolder::enter(const std::string& base, const std::string& path) {
  const std::string_view separators = path_separators();
  for (std::size_t end = path.find_first_of(separators, base.size() + 1); end != std::string::npos;
       end = path.find_first_of(separators, end + 1)) {
    std::error_code error;
    std::filesystem::create_directory(path.substr(0, end), error);
    if (error) {
      folder_ = path.substr(0, end);
      const std::error_condition condition = error.default_error_condition();
      error_ = condition.category() == std::generic_category() ? condition.value() : EIO;
      return Entered::kCannotCreate;
    }
  }
  return Entered::kEntered;
}

}  // namespace pelmora
