// How the command names images and listings, beyond the library's naming
// rule (listing_name_for, PathStyle: <pelmora/files.h>).
#pragma once

#include <string>
#include <string_view>

#include "pelmora/pelmora.h"

namespace pelmora {

// True iff name holds no "." after its last separator: a name that the
// command looks up as NAME.bas, NAME.BAS, then NAME.
bool is_dotless(std::string_view name, PathStyle style = PathStyle::kNative);

// True iff name ends in ".bas" in any case: the files a folder's walk lists.
bool is_image_name(std::string_view name);

// The file-name part of path: what follows its last separator.
std::string_view file_name_of(std::string_view path, PathStyle style = PathStyle::kNative);

// folder and name joined: "/" between them (on Windows "\"), unless folder
// is empty or already ends in a separator.
std::string join_path(std::string_view folder, std::string_view name,
                      PathStyle style = PathStyle::kNative);

// The last name of a folder as it was named, which the folder keeps below
// -d's folder: "disk/sub" and "disk/sub/" give "sub"; a folder named
// without one of its own ("/", ".", "..", "disk/..") gives "".
std::string_view folder_own_name(std::string_view folder, PathStyle style = PathStyle::kNative);

// The listing of the image at relative (below the folder the image was
// found in, or its file-name part) inside folder: the name it would have
// beside the image, under folder ("out", "sub/GAME.BAS": "out/sub/GAME.out");
// empty where the image's name gives none.
std::string listing_in_folder(std::string_view folder, std::string_view relative,
                              PathStyle style = PathStyle::kNative);

}  // namespace pelmora
