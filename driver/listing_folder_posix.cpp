// The folders below -d's on a POSIX system: made with mkdirat and entered
// with openat, a name at a time, from -d's folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "driver/listing_folder.h"

namespace pelmora {
namespace {

// A folder, without following a link, and without waiting for anything
// that is not one.
constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

int open_retrying(int at, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(at, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool foreign(const struct stat& status) { return status.st_uid != geteuid() && status.st_uid != 0; }

}  // namespace

ListingFolder::~ListingFolder() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

ListingFolder::Entered ListingFolder::enter(const std::string& base, const std::string& path) {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = open_retrying(AT_FDCWD, base.c_str(), kFolder);
  if (descriptor_ < 0) {
    folder_ = base;
    error_ = errno;
    return Entered::kCannotCreate;
  }
  const std::size_t last = path.rfind('/');
  for (std::size_t start = base.size(); last != std::string::npos && start < last;) {
    start = path.find_first_not_of('/', start);
    if (start == std::string::npos || start >= last) break;
    const std::size_t end = path.find('/', start);
    const std::string name = path.substr(start, end - start);
    const std::string shown = path.substr(0, end);
    start = end;
    if (name == ".") continue;
    int next = open_retrying(descriptor_, name.c_str(), kFolder | O_NOFOLLOW);
    if (next < 0 && errno == ENOENT) {
      // Made where missing; one that another run made meanwhile serves too.
      if (::mkdirat(descriptor_, name.c_str(), 0777) != 0 && errno != EEXIST) {
        folder_ = shown;
        error_ = errno;
        return Entered::kCannotCreate;
      }
      next = open_retrying(descriptor_, name.c_str(), kFolder | O_NOFOLLOW);
    }
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      const int refusal = errno;
      struct stat link {};
      if (::fstatat(descriptor_, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(link.st_mode)) {
        if (foreign(link)) {
          folder_ = shown;
          return Entered::kForeignLink;
        }
        // The user's own link, or root's: followed, and still that link once
        // followed.
        next = open_retrying(descriptor_, name.c_str(), kFolder);
        struct stat again {};
        if (next >= 0 && (::fstatat(descriptor_, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
                          again.st_dev != link.st_dev || again.st_ino != link.st_ino)) {
          ::close(next);
          next = -1;
          errno = EAGAIN;
        }
      } else {
        // Something else stands there: as making the folder says of it.
        errno = refusal == ENOTDIR ? EEXIST : refusal;
      }
    }
    if (next < 0) {
      folder_ = shown;
      error_ = errno;
      return Entered::kCannotCreate;
    }
    ::close(descriptor_);
    descriptor_ = next;
  }
  return Entered::kEntered;
}

}  // namespace pelmora
