#include <sys/stat.h>

#include <cerrno>

#include "driver/found_file.h"

namespace pelmora {

// Windows opens no FIFO by a name in a folder: what remains to check is
// that it is still a regular file.
FoundFile open_found_file(const std::string& path) {
  FoundFile found;
  errno = 0;
  found.file = std::fopen(path.c_str(), "rb");
  if (found.file == nullptr) {
    found.error = errno != 0 ? errno : EIO;
    return found;
  }
  struct _stat64 status {};
  if (_fstat64(_fileno(found.file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
    std::fclose(found.file);
    found.file = nullptr;
    found.no_longer_regular = true;
    return found;
  }
  std::setvbuf(found.file, nullptr, _IONBF, 0);
  return found;
}

}  // namespace pelmora
