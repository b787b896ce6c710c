// A file that a folder's walk found as a regular file, opened for reading,
// each system its own way (driver/found_file_posix.cpp, _windows.cpp).
#pragma once

#include <cstdio>
#include <string>

namespace pelmora {

struct FoundFile {
  std::FILE* file = nullptr;       // binary, unbuffered; null: not opened
  int error = 0;                   // then why, as an errno
  bool no_longer_regular = false;  // then: it is something else now, and was not read
};

// Opens path without waiting for anything (a FIFO swapped in for the file
// would wait for a writer), and keeps it only if it is still a regular file.
FoundFile open_found_file(const std::string& path);

}  // namespace pelmora
