// The system calls that the file code makes, as a table that each object
// making them holds: the real calls by default. The tree's own tests give
// an object a table whose entries fail chosen calls with a chosen errno, or
// stop the process at a chosen point, as no file system does on demand.
// Not installed; nothing in the product changes an entry.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <functional>

namespace pelmora {

// Each entry behaves as the call it is named after: -1 (or null) and errno
// on failure. Calls interrupted by a signal are retried by the caller.
struct SystemCalls {
  SystemCalls();  // the real calls (files/system_calls_posix.cpp, _windows.cpp)
  // The real calls, each path taken in folder, an open descriptor of one
  // (POSIX's openat, renameat and the rest), so that no folder on the way
  // is looked up again; -1: as SystemCalls(). Windows has no such
  // descriptors: there it is always SystemCalls().
  explicit SystemCalls(int folder);

  // Both systems, by their POSIX names (Windows: _open, _close, _fdopen,
  // _commit for fsync, _unlink, _access; a rename that replaces).
  std::function<int(const char* path, int flags, int mode)> open;
  std::function<int(int fd)> close;
  std::function<std::FILE*(int fd, const char* mode)> fdopen;
  std::function<int(int fd)> fsync;
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(const char* path)> unlink;
  std::function<int(const char* path, int how)> access;
  // Windows: _chsize_s.
  std::function<int(int fd, off_t size)> ftruncate;

#ifndef _WIN32
  std::function<int(const char* path, struct stat* status)> lstat;
  std::function<int(const char* path, struct stat* status)> stat;
  std::function<int(int fd, struct stat* status)> fstat;
  std::function<uid_t()> geteuid;
  std::function<int(int fd, int operation)> flock;
  // fcntl's F_GETFL and F_SETFL: the file's status flags.
  std::function<int(int fd, int command, int flags)> fcntl;
  std::function<off_t(int fd, off_t offset, int whence)> lseek;
  std::function<int(int fd, mode_t mode)> fchmod;
  std::function<int(int fd, uid_t owner, gid_t group)> fchown;
  // Sets room aside for size bytes from the start, the file's size kept
  // (Linux's FALLOC_FL_KEEP_SIZE); where the system has no such call, it
  // fails with EOPNOTSUPP.
  std::function<int(int fd, off_t size)> fallocate;
  std::function<int(int from_folder, const char* from, int to_folder, const char* to, int flags)>
      linkat;
#else
  // How many names the file has; 0 if that cannot be told. (The C
  // library's stat, and std::filesystem through it, says 1 whatever the
  // file has.)
  std::function<unsigned long(const char* path)> link_count;
  // Sets the file's permission bits.
  std::function<int(const char* path, unsigned bits)> chmod;
#endif
};

}  // namespace pelmora
