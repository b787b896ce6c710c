#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "driver/found_file.h"

namespace pelmora {

FoundFile open_found_file(const std::string& path) {
  FoundFile found;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    found.error = errno;
    return found;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    found.no_longer_regular = true;
    ::close(fd);
    return found;
  }
  // Reads of a regular file never wait in the first place; the flag goes all
  // the same, so that none is ever answered EAGAIN.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      (found.file = fdopen(fd, "rb")) == nullptr) {
    found.error = errno != 0 ? errno : EIO;
    ::close(fd);
    return found;
  }
  // The lister keeps its own buffer; a second one in the stream would only copy.
  std::setvbuf(found.file, nullptr, _IONBF, 0);
  return found;
}

}  // namespace pelmora
