// The real system calls of a POSIX system.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/system_calls.h"

namespace pelmora {
namespace {

#ifdef __linux__
// Fills the call table in two layers: the default constructor sets the plain calls, and the folder
// constructor delegates to it, then replaces the entries that take a path. Entries that work on a
// descriptor alone stay as they are, since an open file needs no folder.
int set_room_aside(int fd, off_t size) { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size); }
#else
int set_room_aside(int, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}
#endif

}  // namespace

SystemCalls::SystemCalls()
    : open([](const char* path, int flags, int mode) {
        return ::open(path, flags, static_cast<mode_t>(mode));
      }),
      close(::close),
      fdopen(::fdopen),
      fsync(::fsync),
      rename(std::rename),
      unlink(::unlink),
      access(::access),
      ftruncate(::ftruncate),
      lstat(::lstat),
      stat([](const char* path, struct stat* status) { return ::stat(path, status); }),
      fstat(::fstat),
      geteuid(::geteuid),
      flock(::flock),
      fcntl([](int fd, int command, int flags) { return ::fcntl(fd, command, flags); }),
      lseek(::lseek),
      fchmod(::fchmod),
      fchown(::fchown),
      fallocate(set_room_aside),
      linkat(::linkat) {}

SystemCalls::SystemCalls(int folder) : SystemCalls() {
  if (folder < 0) return;
  // An absolute path ignores folder. The lambdas copy only the number, so the descriptor must stay
  // open as long as the table is used.
  open = [folder](const char* path, int flags, int mode) {
    return ::openat(folder, path, flags, static_cast<mode_t>(mode));
  };
  rename = [folder](const char* from, const char* to) {
    return ::renameat(folder, from, folder, to);
  };
  unlink = [folder](const char* path) { return ::unlinkat(folder, path, 0); };
  access = [folder](const char* path, int how) { return ::faccessat(folder, path, how, 0); };
  // Without AT_SYMLINK_NOFOLLOW the link's target would be reported, and inspect() could not see a
  // link.
  lstat = [folder](const char* path, struct stat* status) {
    return ::fstatat(folder, path, status, AT_SYMLINK_NOFOLLOW);
  };
  stat = [folder](const char* path, struct stat* status) {
    return ::fstatat(folder, path, status, 0);
  };
  // A name given from the current folder is one in the listing's.
  linkat = [folder](int from_folder, const char* from, int to_folder, const char* to, int flags) {
    // ready_for_rename() passes AT_FDCWD twice: a source such as /proc/self/fd/7 is absolute, so
    // folder has no effect on it, while the temporary's bare name lands in folder.
    return ::linkat(from_folder == AT_FDCWD ? folder : from_folder, from,
                    to_folder == AT_FDCWD ? folder : to_folder, to, flags);
  };
}

}  // namespace pelmora
