// The safe replacement's steps of its own on a POSIX system: owners, links
// and checks of the file opened, unnamed temporaries, room set aside, and
// the directory's flush.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "files/replacement.h"

namespace pelmora {
namespace {

#ifdef O_TMPFILE
constexpr int kUnnamed = O_TMPFILE;
#else
constexpr int kUnnamed = 0;  // none offered
#endif

bool same_file(const struct stat& status, const Earlier& earlier) {
  return status.st_dev == earlier.device && status.st_ino == earlier.number;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Another user's, and not root's: such a link or FIFO is not trusted.
bool belongs_to_another(const struct stat& status, uid_t me) {
  return status.st_uid != me && status.st_uid != 0;
}

}  // namespace

// Whether a rename may put a new listing where path is, and what the
// earlier listing was.
Earlier Replacement::inspect() {
  Earlier earlier;
  struct stat status {};
  if (system_.lstat(name_.c_str(), &status) != 0) {
    earlier.replaceable = errno == ENOENT;
    return earlier;
  }
  earlier.exists = true;
  earlier.link = S_ISLNK(status.st_mode);
  const uid_t me = system_.geteuid();
  // A link, a FIFO or device, a file with other names, another user's file,
  // or one we may not write: written in place, as before.
  earlier.replaceable = S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == me &&
                        system_.access(name_.c_str(), W_OK) == 0;
  // A symbolic link that someone else planted, in a directory others may
  // write, would have us overwrite whatever of ours it points to: only the
  // user's own links and root's are followed.
  earlier.foreign_link = earlier.link && belongs_to_another(status, me);
  // Nor another user's FIFO, where the listing is opened without waiting:
  // one that nobody reads would stop the run.
  earlier.foreign_fifo = S_ISFIFO(status.st_mode) && belongs_to_another(status, me);
  earlier.bits = status.st_mode & 07777;
  earlier.device = status.st_dev;
  earlier.number = status.st_ino;
  earlier.group = status.st_gid;
  return earlier;
}

Replacement::Opened Replacement::open_in_place(const Earlier& earlier) {
  // The name is checked again on the open file, so that a swap between the
  // check and the open cannot redirect the listing: where it was no link,
  // none is followed; where it was one, it must still be that link, to the
  // same file; a file is created only where there was none. Nothing is
  // truncated before that.
  struct stat target {};
  const bool target_known = earlier.link && system_.stat(name_.c_str(), &target) == 0;
  int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  if (!earlier.link) flags |= O_NOFOLLOW;
  // A FIFO with no reader then fails at once (ENXIO) rather than waiting.
  if (options_.open_without_blocking) flags |= O_NONBLOCK;
  if (!earlier.exists || (earlier.link && !target_known)) flags |= O_CREAT;
  const int fd = open_retrying(name_.c_str(), flags, 0666);
  if (fd < 0) {
    const int failure = errno;
    if (const std::optional<Opened> refused = refusal(inspect())) return *refused;
    fail(failure);
    return Opened::kCannotCreate;
  }
  struct stat now {};
  bool same = system_.fstat(fd, &now) == 0;
  if (same && earlier.exists && !earlier.link) same = same_file(now, earlier);
  if (same && earlier.link) {
    struct stat name {};
    same = system_.lstat(name_.c_str(), &name) == 0 && same_file(name, earlier) &&
           (!target_known || same_file(now, target));
  }
  if (!same) {
    // The name changed under us: nothing written.
    system_.close(fd);
    if (const std::optional<Opened> refused = refusal(inspect())) return *refused;
    fail(EAGAIN);
    return Opened::kCannotCreate;
  }
  if (options_.open_without_blocking && S_ISFIFO(now.st_mode) &&
      belongs_to_another(now, system_.geteuid())) {
    system_.close(fd);
    return Opened::kForeignFifo;
  }
  // Writes wait as they always do, once the open has not.
  if (options_.open_without_blocking &&
      system_.fcntl(fd, F_SETFL, system_.fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK) != 0) {
    fail(errno);
    system_.close(fd);
    return Opened::kCannotCreate;
  }
  // Everything the listing needs is had before the file is touched: its
  // stream now, its truncation with the first bytes written, so that a
  // failure before them leaves the earlier listing as it was.
  if (!start_sink(fd)) {
    system_.close(fd);
    return Opened::kCannotCreate;
  }
  if (S_ISREG(now.st_mode)) {
    // Two runs that write one file in place take turns, each writing it
    // whole. A file system without locks is written without.
    while (system_.flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    truncation_pending_ = true;
  }
  return Opened::kOpened;
}

int Replacement::create_unnamed(int mode) {
  // Unnamed until it is whole: even SIGKILL leaves nothing behind. Naming it
  // at the end goes through /proc.
  if (kUnnamed == 0 || system_.access("/proc/self/fd", X_OK) != 0) return -1;
  const std::string folder = directory();
  return open_retrying(folder.empty() ? "." : folder.c_str(), kUnnamed | O_WRONLY | O_CLOEXEC,
                       mode);
}

int Replacement::create_named(int mode) {
  return open_retrying(temporary_path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
}

void Replacement::take_on_earlier(int fd, const Earlier& earlier) {
  if (!earlier.exists) return;
  system_.fchmod(fd, static_cast<mode_t>(permission_bits_));
  if (system_.fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(earlier.group)) != 0) {
    // The group stays ours: nothing lost that the user could have had.
  }
}

bool Replacement::set_room_aside(int fd) {
  return system_.fallocate(fd, static_cast<off_t>(options_.expected_size)) == 0;
}

bool Replacement::ready_for_rename() {
  if (reserved_) {
    // What was set aside past the listing goes back.
    const off_t size = system_.lseek(descriptor_, 0, SEEK_CUR);
    if (size < 0 || system_.ftruncate(descriptor_, size) != 0) {
      fail(errno);
      abandon();
      return false;
    }
  }
  // The data first, then a name for it: a power loss leaves the earlier
  // listing or the whole new one.
  if (options_.fsync && !flush(descriptor_)) {
    abandon();
    return false;
  }
  if (options_.fsync) {
    // Opened now, so that only its flush comes after the rename.
    const std::string folder = directory();
    directory_ =
        open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (directory_ < 0) {
      fail(errno);
      abandon();
      return false;
    }
  }
  if (unnamed_) {
    // Name the whole listing beside the earlier one, to rename it over it.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
    const std::string folder = directory();
    for (int attempt = 0; attempt < 8; ++attempt) {
      // Registered before it exists, so that no signal can leave it behind.
      name_new_temporary(folder);
      if (system_.linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_path_.c_str(),
                         AT_SYMLINK_FOLLOW) == 0) {
        temporary_made();
        break;
      }
      const int failure = errno;
      forget_temporary();
      if (failure != EEXIST || attempt == 7) fail(failure);
      if (failure != EEXIST) break;
    }
    unnamed_ = false;
    if (temporary_path_.empty()) {
      sink_->close();
      after_rename(false);
      return false;
    }
  }
  return true;
}

bool Replacement::after_rename(bool whole) {
  if (directory_ < 0) return whole;
  if (whole && !flush(directory_)) whole = false;
  system_.close(directory_);
  directory_ = -1;
  return whole;
}

}  // namespace pelmora
