// The safe replacement's steps of its own on Windows: no unnamed temporary
// files and no owners to compare; a rename replaces an existing file.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "files/replacement.h"

namespace pelmora {

Earlier Replacement::inspect() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(name_, error);
  Earlier earlier;
  if (status.type() == fs::file_type::not_found) {
    earlier.replaceable = true;
    return earlier;
  }
  if (error || status.type() != fs::file_type::regular || system_.link_count(name_.c_str()) != 1 ||
      system_.access(name_.c_str(), 2) != 0)
    return earlier;
  earlier.replaceable = true;
  earlier.exists = true;
  earlier.bits = static_cast<unsigned>(status.permissions());
  return earlier;
}

Replacement::Opened Replacement::open_in_place(const Earlier&) {
  // As fopen(path, "wb") opens it.
  errno = 0;
  // Not yet truncated: that comes with the first bytes written, so that a
  // failure before them leaves the earlier listing as it was.
  const int fd =
      open_retrying(name_.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    fail(errno);
    return Opened::kCannotCreate;
  }
  if (!start_sink(fd)) {
    system_.close(fd);
    return Opened::kCannotCreate;
  }
  truncation_pending_ = true;
  return Opened::kOpened;
}

int Replacement::create_unnamed(int) { return -1; }

int Replacement::create_named(int) {
  return open_retrying(temporary_path_.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
}

// The earlier bits go on by the temporary's name, before the rename (ready_for_rename).
void Replacement::take_on_earlier(int, const Earlier&) {}

bool Replacement::set_room_aside(int) { return false; }

bool Replacement::ready_for_rename() {
  // The data first, then a name for it: a power loss leaves the earlier
  // listing or the whole new one.
  if (options_.fsync && !flush(descriptor_)) {
    abandon();
    return false;
  }
  if (permission_bits_ != 0) system_.chmod(temporary_path_.c_str(), permission_bits_);
  return true;
}

bool Replacement::after_rename(bool whole) { return whole; }

}  // namespace pelmora
