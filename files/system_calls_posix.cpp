// The real system calls of a POSIX system.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "files/system_calls.h"

namespace pelmora {
namespace {

#ifdef __linux__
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
      lstat(::lstat),
      stat([](const char* path, struct stat* status) { return ::stat(path, status); }),
      fstat(::fstat),
      geteuid(::geteuid),
      flock(::flock),
      ftruncate(::ftruncate),
      lseek(::lseek),
      fchmod(::fchmod),
      fchown(::fchown),
      fallocate(set_room_aside),
      linkat(::linkat) {}

}  // namespace pelmora
