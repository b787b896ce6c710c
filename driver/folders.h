// Folders on the terminal: the walk of a folder named as input.
#pragma once

#include <string>
#include <vector>

namespace pelmora {

// What a folder's walk found, in the order found.
struct FolderEntry {
  enum class Kind {
    kImage,       // a regular file whose name ends in .bas, in any case
    kCannotOpen,  // a folder that could not be read
  };
  Kind kind = Kind::kImage;
  std::string path;   // the named folder as given, then the names below it
  std::string cause;  // kCannotOpen: why, as the system says it
};

// Walks a folder depth first, each folder's entries in byte order of their
// names so that runs repeat. Names that begin with a dot are skipped, and a
// symbolic link is never followed to a folder (a link to a file is listed
// as the file): the walk stays below the folder and always ends.
std::vector<FolderEntry> walk_folder(const std::string& folder);

}  // namespace pelmora
