/*
 * Turns the folders a command line names into work: walk_folder lists the images below an input
 * folder, and make_output_folder readies the destination. The walk gathers one folder's entries,
 * sorts them, then appends images and descends into subfolders, all into one shared vector.
 * Failures become entries or a cause text, so one unreadable folder does not stop the rest.
 */
#include "driver/folders.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "command/names.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

struct Found {
  std::string name;
  fs::path path;
  bool folder;
};

// shown and relative gain the same name at each level; shown starts as the folder as given,
// relative as empty.
void walk(const fs::path& folder, const std::string& shown, const std::string& relative,
          std::vector<FolderEntry>& found) {
  std::vector<Found> entries;
  std::error_code error;
  fs::directory_iterator next(folder, error);
  bool unnamed = false;  // a name this system's narrow strings cannot hold (Windows)
  for (; !error && next != fs::directory_iterator(); next.increment(error)) {
    const fs::directory_entry& entry = *next;
    std::string name;
    try {
      name = entry.path().filename().string();
    } catch (const std::system_error&) {
      unnamed = true;
      continue;
    }
    if (name.starts_with('.')) continue;
    // The entry's type comes with the folder's listing: only a link costs a
    // look at what it leads to.
    std::error_code ignored;
    // Tested before is_directory, which follows links: a link to a folder ends here unlisted, so
    // no cycle can form.
    if (entry.is_symlink(ignored)) {
      if (is_image_name(name) && entry.is_regular_file(ignored))
        entries.push_back({std::move(name), entry.path(), false});
    } else if (entry.is_directory(ignored)) {
      entries.push_back({std::move(name), entry.path(), true});
    } else if (is_image_name(name) && entry.is_regular_file(ignored)) {
      entries.push_back({std::move(name), entry.path(), false});
    }
  }
  // A failure partway through also drops the entries already gathered.
  if (error) {
    found.push_back({FolderEntry::Kind::kCannotOpen, shown, {}, error.message()});
    return;
  }
  // Reported once however many names failed; the other entries are still listed.
  if (unnamed)
    found.push_back({FolderEntry::Kind::kCannotOpen,
                     shown,
                     {},
                     std::make_error_code(std::errc::illegal_byte_sequence).message()});
  // Folders and images sort together, by byte: B.bas, a.bas, then what is in folder b, then c.bas.
  std::sort(entries.begin(), entries.end(),
            [](const Found& a, const Found& b) { return a.name < b.name; });
  for (const Found& entry : entries) {
    std::string path = join_path(shown, entry.name);
    std::string below = join_path(relative, entry.name);
    if (entry.folder) {
      walk(entry.path, path, below, found);
    } else {
      found.push_back({FolderEntry::Kind::kImage, std::move(path), std::move(below), {}});
    }
  }
}

}  // namespace

std::vector<FolderEntry> walk_folder(const std::string& folder) {
  std::vector<FolderEntry> found;
  walk(fs::path(folder), folder, {}, found);
  return found;
}

OutputFolder make_output_folder(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Tested before error, which a missing path may set too.
  if (status.type() == fs::file_type::not_found) {
    // One level only: a mistyped parent is not made.
    error.clear();
    fs::create_directory(path, error);
    return {true, error ? error.message() : std::string()};
  }
  if (error) return {false, error.message()};
  if (status.type() != fs::file_type::directory)
    return {false, std::generic_category().message(ENOTDIR)};
  return {};
}

}  // namespace pelmora
