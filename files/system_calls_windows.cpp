// The real system calls of Windows.
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "files/system_calls.h"

namespace pelmora {
namespace {

// A rename that replaces an existing file, as POSIX's does (the C
// library's refuses to).
int replace_by_rename(const char* from, const char* to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  // Success leaves errno untouched. A failure becomes an errno value when the library maps it to
  // the generic category, as Windows code 5, access denied, becomes EACCES; a code without such a
  // mapping is reported as EIO.
  if (!error) return 0;
  const std::error_condition condition = error.default_error_condition();
  errno = condition.category() == std::generic_category() ? condition.value() : EIO;
  return -1;
}

unsigned long link_count_of(const char* path) {
  // Asking for no access rights is enough to query the file, and sharing everything lets it open
  // beside other handles. The backup flag is what lets CreateFileA open a directory too.
  const HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION information;
  const BOOL known = GetFileInformationByHandle(file, &information);
  CloseHandle(file);
  // The handle is closed before this test, so neither outcome leaks it. 0 means the count could
  // not be read.
  return known ? information.nNumberOfLinks : 0;
}

int set_bits(const char* path, unsigned bits) {
  std::error_code error;
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(bits), error);
  return error ? -1 : 0;
}

int cut_to(int fd, off_t size) {
  // _chsize_s returns its error code rather than -1, so the result is turned into the -1 and errno
  // convention here.
  const errno_t failure = ::_chsize_s(fd, size);
  if (failure == 0) return 0;
  errno = failure;
  return -1;
}

}  // namespace

// _open is variadic, so a lambda gives it a fixed three-argument form.
SystemCalls::SystemCalls()
    : open([](const char* path, int flags, int mode) { return ::_open(path, flags, mode); }),
      close(::_close),
      fdopen(::_fdopen),
      fsync(::_commit),
      rename(replace_by_rename),
      unlink(::_unlink),
      access(::_access),
      ftruncate(cut_to),
      link_count(link_count_of),
      chmod(set_bits) {}

SystemCalls::SystemCalls(int) : SystemCalls() {}

}  // namespace pelmora
