// The folder that holds a listing below -d's folder: made where it is
// missing and entered from -d's folder one name at a time, each system its
// own way (driver/listing_folder_posix.cpp, driver/listing_folder_windows.cpp).
#pragma once

#include <string>

namespace pelmora {

class ListingFolder {
 public:
  enum class Entered {
    kEntered,
    kCannotCreate,  // folder() could not be made or entered; error() says why
    kForeignLink,   // folder() is a symbolic link of another user's (not root's)
  };

  ListingFolder() = default;
  ~ListingFolder();  // closes the folder entered
  ListingFolder(const ListingFolder&) = delete;
  ListingFolder& operator=(const ListingFolder&) = delete;

  // Enters the folder of the file at path, which lies below base (an
  // existing folder, followed as named), making those missing on the way. A
  // symbolic link on the way is followed only where it belongs to the user
  // or to root, as a listing's own link is; each name is looked up in the
  // folder entered before it, never along the path again, so that a link
  // swapped in meanwhile leads nowhere else.
  Entered enter(const std::string& base, const std::string& path);
  // Once entered: the folder, open, for the listing to be made in
  // (ReplacingFileSink::Options::folder); -1 where the system has no such
  // descriptors, and the path serves.
  int descriptor() const { return descriptor_; }
  // The folder that was refused, or could not be made, as the path names it.
  const std::string& folder() const { return folder_; }
  // Why it could not be made or entered: an errno.
  int error() const { return error_; }

 private:
  int descriptor_ = -1;
  std::string folder_;
  int error_ = 0;
};

}  // namespace pelmora
