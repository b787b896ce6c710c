#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>

#include "pass/names.h"
#include "pass/replacing_file_sink_seam.h"
#include "pelmora/pelmora.h"

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace pelmora {
namespace {

// True iff writing output would overwrite input: the same name, or an existing
// file that is the input under another name (a symbolic or hard link).
bool is_input_file(const std::string& input_path, const std::string& output_path) {
  if (input_path == output_path) return true;
  std::error_code error;
  return std::filesystem::equivalent(input_path, output_path, error);
}

// The directory part of path, its last separator included; empty for the
// current directory.
std::string directory_of(const std::string& path) {
  return path.substr(0, file_name_start(path, kNativeSeparators));
}

// A name for a temporary file beside the listing, short whatever the
// listing's own name, and hidden from a plain ls. The system's random device
// is started once a thread: starting it for every name took some 4% of the
// time of listing many small images. Each draw still comes from the system,
// so a forked process draws other names.
std::string temporary_name(const std::string& directory) {
  static const char kDigits[] = "0123456789abcdef";
  thread_local std::random_device random;
  std::string name = directory + ".pelmora-";
  for (int i = 0; i < 4; ++i) {
    for (unsigned bits = random(), k = 0; k < 4; ++k, bits >>= 8) name += kDigits[bits & 15];
  }
  return name + ".tmp";
}

void remove_file(const std::string& path) {
#ifdef _WIN32
  _unlink(path.c_str());
#else
  unlink(path.c_str());
#endif
}

void close_descriptor(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  ::close(fd);
#endif
}

// The failures to make a temporary that say the directory takes no new
// file from us: then the listing is written in place, as a plain create
// would. Any other (a full disk, a quota, no descriptor left, an I/O
// error) fails the listing, and the earlier one is left alone.
bool takes_no_new_file(int error) { return error == EACCES || error == EPERM || error == EROFS; }

#ifdef _WIN32

// Windows: no unnamed temporary files and no owners to compare; a rename
// replaces an existing file.
struct Earlier {
  bool replaceable = false;
  bool exists = false;
  unsigned bits = 0;
};

// How many names the file has; 0 if that cannot be told. (The C library's
// stat, and std::filesystem through it, says 1 whatever the file has.)
unsigned long link_count(const std::string& path) {
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION information;
  const BOOL known = GetFileInformationByHandle(file, &information);
  CloseHandle(file);
  return known ? information.nNumberOfLinks : 0;
}

Earlier inspect(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return {true, false, 0};
  if (error || status.type() != fs::file_type::regular || link_count(path) != 1 ||
      _access(path.c_str(), 2) != 0)
    return {};
  return {true, true, static_cast<unsigned>(status.permissions())};
}

bool is_foreign_link(const Earlier&) { return false; }

int create_exclusive(const std::string& path) {
  return _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool put_in_place(const std::string& temporary, const std::string& path) {
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    const std::error_condition condition = error.default_error_condition();
    errno = condition.category() == std::generic_category() ? condition.value() : EIO;
  }
  return !error;
}

int flush_to_disk(int fd) { return _commit(fd); }

#else

struct Earlier {
  bool replaceable = false;
  bool exists = false;
  bool link = false;
  struct stat status {};
};

// Whether a rename may put a new listing where path is, and what the
// earlier listing was.
Earlier inspect(const std::string& path) {
  Earlier earlier;
  if (lstat(path.c_str(), &earlier.status) != 0) {
    earlier.replaceable = errno == ENOENT;
    return earlier;
  }
  earlier.exists = true;
  earlier.link = S_ISLNK(earlier.status.st_mode);
  // A link, a FIFO or device, a file with other names, another user's file,
  // or one we may not write: written in place, as before.
  earlier.replaceable = S_ISREG(earlier.status.st_mode) && earlier.status.st_nlink == 1 &&
                        earlier.status.st_uid == geteuid() && access(path.c_str(), W_OK) == 0;
  return earlier;
}

// A symbolic link that someone else planted, in a directory others may
// write, would have us overwrite whatever of ours it points to: only the
// user's own links and root's are followed.
bool is_foreign_link(const Earlier& earlier) {
  return earlier.link && earlier.status.st_uid != geteuid() && earlier.status.st_uid != 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int create_exclusive(const std::string& path, mode_t mode) {
  return open_retrying(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
}

bool put_in_place(const std::string& temporary, const std::string& path) {
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int flush_to_disk(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Waits for any other writer in place to finish. A file system without
// locks is written without.
void lock_for_writing(int fd) {
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

#endif

}  // namespace

struct ReplacingFileSink::State {
  std::string path;
  Options options;
  ReplacementSeam seam;
  std::optional<FileSink> sink;
  int descriptor = -1;           // of the file sink writes, while it is open
  bool unnamed = false;          // an unnamed temporary file, not yet linked
  std::string temporary_path;    // a named temporary file, until renamed or removed
  unsigned permission_bits = 0;  // for the replacement
  bool reserved = false;         // room was set aside past the end of the file
  int error = 0;

  enum class Made { kOpened, kInPlace, kFailed };

  // Takes a step, unless the seam fails it: its result, or -1 with errno.
  template <typename Call>
  int step(ReplacementStep which, Call&& call) {
    if (seam) {
      if (const int injected = seam(which)) {
        errno = injected;
        return -1;
      }
    }
    return call();
  }
  void fail(int failure) {
    if (error == 0) error = failure != 0 ? failure : EIO;
  }
  void name_temporary(std::string path_now) {
    temporary_path = std::move(path_now);
    if (options.on_temporary) options.on_temporary(temporary_path);
  }
  void forget_temporary() {
    const bool had = !temporary_path.empty();
    temporary_path.clear();
    if (had && options.on_temporary) options.on_temporary(temporary_path);
  }
  Made open_replacement(const Earlier& earlier);
  Opened open_in_place(const Earlier& earlier);
  bool flush(int fd, ReplacementStep which);
  bool finish();
  void abandon();
};

void ReplacingFileSinkSeam::set(ReplacingFileSink& sink, ReplacementSeam seam) {
  sink.state_->seam = std::move(seam);
}

ReplacingFileSink::ReplacingFileSink(std::string path) : ReplacingFileSink(std::move(path), {}) {}

ReplacingFileSink::ReplacingFileSink(std::string path, Options options)
    : state_(std::make_unique<State>()) {
  state_->path = std::move(path);
  state_->options = std::move(options);
}

ReplacingFileSink::~ReplacingFileSink() {
  if (state_->sink && state_->sink->is_open()) state_->abandon();
}

ReplacingFileSink::Opened ReplacingFileSink::open(const std::string& image_path) {
  State& state = *state_;
  if (!image_path.empty() && is_input_file(image_path, state.path)) return Opened::kIsInput;
  const Earlier earlier = inspect(state.path);
  if (is_foreign_link(earlier)) return Opened::kForeignLink;
  if (earlier.replaceable) {
    switch (state.open_replacement(earlier)) {
      case State::Made::kOpened:
        return Opened::kOpened;
      case State::Made::kFailed:
        return Opened::kCannotCreate;
      case State::Made::kInPlace:
        break;
    }
  }
  return state.open_in_place(earlier);
}

bool ReplacingFileSink::write(std::span<const char> bytes) {
  if (!state_->sink) return false;
  if (state_->sink->write(bytes)) return true;
  if (state_->error == 0) state_->error = state_->sink->error();
  return false;
}

bool ReplacingFileSink::commit() { return state_->finish(); }

void ReplacingFileSink::discard() { state_->abandon(); }

int ReplacingFileSink::error() const { return state_->error; }

#ifdef _WIN32

ReplacingFileSink::Opened ReplacingFileSink::State::open_in_place(const Earlier&) {
  errno = 0;
  std::FILE* file = nullptr;
  if (step(ReplacementStep::kOpenInPlace, [&] {
        file = std::fopen(path.c_str(), "wb");
        return file != nullptr ? 0 : -1;
      }) != 0) {
    fail(errno);
    return Opened::kCannotCreate;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);  // the lister writes whole blocks
  descriptor = _fileno(file);
  sink.emplace(file, Ownership::kOwned);
  return Opened::kOpened;
}

#else

ReplacingFileSink::Opened ReplacingFileSink::State::open_in_place(const Earlier& earlier) {
  // The name is checked again on the open file, so that a swap between the
  // check and the open cannot redirect the listing: where it was no link,
  // none is followed; where it was one, it must still be that link, to the
  // same file; a file is created only where there was none. Nothing is
  // truncated before that.
  struct stat target {};
  const bool target_known = earlier.link && stat(path.c_str(), &target) == 0;
  int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  if (!earlier.link) flags |= O_NOFOLLOW;
  if (!earlier.exists || (earlier.link && !target_known)) flags |= O_CREAT;
  const int fd =
      step(ReplacementStep::kOpenInPlace, [&] { return open_retrying(path.c_str(), flags, 0666); });
  if (fd < 0) {
    const int failure = errno;
    if (is_foreign_link(inspect(path))) return Opened::kForeignLink;
    fail(failure);
    return Opened::kCannotCreate;
  }
  struct stat now {};
  bool same = fstat(fd, &now) == 0;
  if (same && earlier.exists && !earlier.link) same = same_file(now, earlier.status);
  if (same && earlier.link) {
    struct stat name {};
    same = lstat(path.c_str(), &name) == 0 && same_file(name, earlier.status) &&
           (!target_known || same_file(now, target));
  }
  if (!same) {
    // The name changed under us: nothing written.
    ::close(fd);
    if (is_foreign_link(inspect(path))) return Opened::kForeignLink;
    fail(EAGAIN);
    return Opened::kCannotCreate;
  }
  if (S_ISREG(now.st_mode)) {
    // Two runs that write one file in place take turns, each writing it whole.
    lock_for_writing(fd);
    if (ftruncate(fd, 0) != 0) {
      fail(errno);
      ::close(fd);
      return Opened::kCannotCreate;
    }
  }
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    fail(errno);
    ::close(fd);
    return Opened::kCannotCreate;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);  // the lister writes whole blocks
  descriptor = fd;
  sink.emplace(file, Ownership::kOwned);
  return Opened::kOpened;
}

#endif

ReplacingFileSink::State::Made ReplacingFileSink::State::open_replacement(const Earlier& earlier) {
  const std::string directory = directory_of(path);
  int fd = -1;
#ifdef _WIN32
  permission_bits = earlier.exists ? earlier.bits : 0;
#else
  // A new listing gets the bits any new file gets: the system applies the
  // umask as it creates it (reading the umask means setting it, which
  // threads listing at once would race on). An earlier listing's bits are
  // put on the replacement once it exists, it being only ours till then.
  const mode_t create_mode = earlier.exists ? 0600 : 0666;
  if (earlier.exists) permission_bits = earlier.status.st_mode & 07777;
#ifdef O_TMPFILE
  // Unnamed until it is whole: even SIGKILL leaves nothing behind. Naming it
  // at the end goes through /proc.
  if (options.temporary == Temporary::kUnnamedWhereOffered && access("/proc/self/fd", X_OK) == 0) {
    fd = step(ReplacementStep::kCreateUnnamed, [&] {
      return open_retrying(directory.empty() ? "." : directory.c_str(),
                           O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode);
    });
    unnamed = fd >= 0;
  }
#endif
#endif
  // Without an unnamed file, for whatever reason, a named one is tried:
  // its failure is the one that counts.
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    // Registered before it exists, so that no signal can leave it behind.
    name_temporary(temporary_name(directory));
#ifdef _WIN32
    fd = step(ReplacementStep::kCreateNamed, [&] { return create_exclusive(temporary_path); });
#else
    fd = step(ReplacementStep::kCreateNamed,
              [&] { return create_exclusive(temporary_path, create_mode); });
#endif
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int failure = errno;
    forget_temporary();
    if (takes_no_new_file(failure)) return Made::kInPlace;
    fail(failure);
    return Made::kFailed;
  }
#ifndef _WIN32
  if (earlier.exists) fchmod(fd, permission_bits);
  if (earlier.exists && fchown(fd, static_cast<uid_t>(-1), earlier.status.st_gid) != 0) {
    // The group stays ours: nothing lost that the user could have had.
  }
  std::FILE* file = fdopen(fd, "wb");
#else
  std::FILE* file = _fdopen(fd, "wb");
#endif
  if (file == nullptr) {
    const int failure = errno;
    close_descriptor(fd);
    if (!temporary_path.empty()) remove_file(temporary_path);
    forget_temporary();
    unnamed = false;
    fail(failure);
    return Made::kFailed;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);  // the lister writes whole blocks
  descriptor = fd;
#ifdef __linux__
  // Blocks set aside now need no allocating as the listing is written, nor
  // when the rename puts it in place. Best effort: without them, it works.
  if (options.expected_size > 0)
    reserved =
        fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(options.expected_size)) == 0;
#endif
  sink.emplace(file, Ownership::kOwned);
  return Made::kOpened;
}

// Asks the system to put what was written to fd on the disk. A file that
// cannot be flushed (EINVAL: a pipe, a terminal) has nothing there to lose.
bool ReplacingFileSink::State::flush(int fd, ReplacementStep which) {
  if (step(which, [&] { return flush_to_disk(fd); }) == 0 || errno == EINVAL) return true;
  fail(errno);
  return false;
}

bool ReplacingFileSink::State::finish() {
  if (!sink || !sink->is_open()) return false;
  const bool replacing = unnamed || !temporary_path.empty();
  if (!replacing) {
    if (options.fsync && !flush(descriptor, ReplacementStep::kFlush)) {
      sink->close();
      return false;
    }
    if (sink->close()) return true;
    if (error == 0) error = sink->error();
    return false;
  }
#ifndef _WIN32
  if (reserved) {
    // What was set aside past the listing goes back.
    const off_t size = lseek(descriptor, 0, SEEK_CUR);
    if (size < 0 || ftruncate(descriptor, size) != 0) {
      fail(errno);
      abandon();
      return false;
    }
  }
#endif
  // The data first, then a name for it: a power loss leaves the earlier
  // listing or the whole new one.
  if (options.fsync && !flush(descriptor, ReplacementStep::kFlush)) {
    abandon();
    return false;
  }
#ifndef _WIN32
  int directory_fd = -1;
  if (options.fsync) {
    // Opened now, so that only its flush comes after the rename.
    const std::string directory = directory_of(path);
    directory_fd = open_retrying(directory.empty() ? "." : directory.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (directory_fd < 0) {
      fail(errno);
      abandon();
      return false;
    }
  }
#endif
#if !defined(_WIN32) && defined(O_TMPFILE)
  if (unnamed) {
    // Name the whole listing beside the earlier one, to rename it over it.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    const std::string directory = directory_of(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
      // Registered before it exists, so that no signal can leave it behind.
      name_temporary(temporary_name(directory));
      if (step(ReplacementStep::kLink, [&] {
            return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_path.c_str(),
                          AT_SYMLINK_FOLLOW);
          }) == 0)
        break;
      const int failure = errno;
      forget_temporary();
      if (failure != EEXIST || attempt == 7) fail(failure);
      if (failure != EEXIST) break;
    }
    unnamed = false;
    if (temporary_path.empty()) {
      sink->close();
      if (directory_fd >= 0) ::close(directory_fd);
      return false;
    }
  }
#endif
#ifdef _WIN32
  if (permission_bits != 0) {
    std::error_code ignored;
    std::filesystem::permissions(temporary_path,
                                 static_cast<std::filesystem::perms>(permission_bits), ignored);
  }
#endif
  // Closed first: a close that reports a failed write leaves the earlier
  // listing where it was. From the link on, nothing else comes between.
  bool whole = sink->close();
  if (!whole && error == 0) error = sink->error();
  if (whole && step(ReplacementStep::kRename,
                    [&] { return put_in_place(temporary_path, path) ? 0 : -1; }) != 0) {
    fail(errno);
    whole = false;
  }
  if (!whole) remove_file(temporary_path);
  forget_temporary();
#ifndef _WIN32
  if (directory_fd >= 0) {
    if (whole && !flush(directory_fd, ReplacementStep::kFlushDirectory)) whole = false;
    ::close(directory_fd);
  }
#endif
  return whole;
}

void ReplacingFileSink::State::abandon() {
  if (sink) sink->close();
  unnamed = false;  // closing it was all an unnamed file needed
  if (!temporary_path.empty()) remove_file(temporary_path);
  forget_temporary();
}

}  // namespace pelmora
