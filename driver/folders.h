// Folders on the terminal: the walk of a folder named as input, and the
// folder of -d (those below it: driver/listing_folder.h).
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
  std::string path;      // the named folder as given, then the names below it
  std::string relative;  // kImage: the path below the named folder
  std::string cause;     // kCannotOpen: why, as the system says it
};

// Walks a folder depth first, each folder's entries in byte order of their
// names so that runs repeat. Names that begin with a dot are skipped, and a
// symbolic link is never followed to a folder (a link to a file is listed
// as the file): the walk stays below the folder and always ends.
std::vector<FolderEntry> walk_folder(const std::string& folder);

// The folder of -d, made where it is missing (its parent must exist, as cp
// and rsync make their destination).
struct OutputFolder {
  bool made = false;  // it was missing, and made or tried
  std::string cause;  // why it is no folder, or could not be made, as the system says it; empty
                      // when it is one now
};
OutputFolder make_output_folder(const std::string& path);

}  // namespace pelmora
