#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>

#include "pass/names.h"
#include "pelmora/pelmora.h"

#ifdef _WIN32
#include <io.h>
#else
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

#ifdef _WIN32

// Windows: no unnamed temporary files and no owners to compare; a rename
// replaces an existing file.
struct Earlier {
  bool replaceable = false;
  bool exists = false;
  unsigned bits = 0;
};

Earlier inspect(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return {true, false, 0};
  if (error || status.type() != fs::file_type::regular || fs::hard_link_count(path, error) != 1 ||
      error || _access(path.c_str(), 2) != 0)
    return {};
  return {true, true, static_cast<unsigned>(status.permissions())};
}

int create_exclusive(const std::string& path) {
  return _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool put_in_place(const std::string& temporary, const std::string& path) {
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

#else

struct Earlier {
  bool replaceable = false;
  bool exists = false;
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
  // A link, a FIFO or device, a file with other names, another user's file,
  // or one we may not write: written in place, as before.
  earlier.replaceable = S_ISREG(earlier.status.st_mode) && earlier.status.st_nlink == 1 &&
                        earlier.status.st_uid == geteuid() && access(path.c_str(), W_OK) == 0;
  return earlier;
}

int create_exclusive(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool put_in_place(const std::string& temporary, const std::string& path) {
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

#endif

}  // namespace

struct ReplacingFileSink::State {
  std::string path;
  Options options;
  std::optional<FileSink> sink;
  int descriptor = -1;           // of the file sink writes, while it is open
  bool unnamed = false;          // an unnamed temporary file, not yet linked
  std::string temporary_path;    // a named temporary file, until renamed or removed
  unsigned permission_bits = 0;  // for the replacement
  bool reserved = false;         // room was set aside past the end of the file
  int error = 0;

  void name_temporary(std::string path_now) {
    temporary_path = std::move(path_now);
    if (options.on_temporary) options.on_temporary(temporary_path);
  }
  void forget_temporary() {
    const bool had = !temporary_path.empty();
    temporary_path.clear();
    if (had && options.on_temporary) options.on_temporary(temporary_path);
  }
  bool open_replacement();
  bool open_in_place();
  bool finish();
  void abandon();
};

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
  if (state.open_replacement() || state.open_in_place()) return Opened::kOpened;
  return Opened::kCannotCreate;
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

bool ReplacingFileSink::State::open_in_place() {
  errno = 0;
  sink.emplace(path);
  if (!sink->is_open()) error = errno != 0 ? errno : EIO;
  return sink->is_open();
}

bool ReplacingFileSink::State::open_replacement() {
  const Earlier earlier = inspect(path);
  if (!earlier.replaceable) return false;
  const std::string directory = directory_of(path);
  int fd = -1;
#ifdef _WIN32
  permission_bits = earlier.exists ? earlier.bits : 0;
#else
  if (earlier.exists) {
    permission_bits = earlier.status.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    permission_bits = 0666 & ~mask;
  }
#ifdef O_TMPFILE
  // Unnamed until it is whole: even SIGKILL leaves nothing behind. Naming it
  // at the end goes through /proc.
  if (options.temporary == Temporary::kUnnamedWhereOffered && access("/proc/self/fd", X_OK) == 0) {
    do {
      fd = ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                  0600);
    } while (fd < 0 && errno == EINTR);
    unnamed = fd >= 0;
  }
#endif
#endif
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    // Registered before it exists, so that no signal can leave it behind.
    name_temporary(temporary_name(directory));
    fd = create_exclusive(temporary_path);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    forget_temporary();
    return false;  // the directory takes no new file: in place, if the listing can be written
  }
#ifndef _WIN32
  fchmod(fd, permission_bits);
  if (earlier.exists && fchown(fd, static_cast<uid_t>(-1), earlier.status.st_gid) != 0) {
    // The group stays ours: nothing lost that the user could have had.
  }
  std::FILE* file = fdopen(fd, "wb");
#else
  std::FILE* file = _fdopen(fd, "wb");
#endif
  if (file == nullptr) {
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
    if (!temporary_path.empty()) remove_file(temporary_path);
    forget_temporary();
    unnamed = false;
    return false;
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
  return true;
}

bool ReplacingFileSink::State::finish() {
  if (!sink) return false;
  const bool replacing = unnamed || !temporary_path.empty();
  if (!replacing) {
    if (sink->close()) return true;
    if (error == 0) error = sink->error();
    return false;
  }
#ifndef _WIN32
  if (reserved) {
    // What was set aside past the listing goes back.
    const off_t size = lseek(descriptor, 0, SEEK_CUR);
    if (size < 0 || ftruncate(descriptor, size) != 0) {
      if (error == 0) error = errno;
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
      name_temporary(temporary_name(directory));
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        break;
      const int failure = errno;
      forget_temporary();
      if (failure != EEXIST) break;
    }
    unnamed = false;
    if (temporary_path.empty()) {
      sink->close();
      forget_temporary();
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
  // listing where it was.
  bool whole = sink->close();
  if (!whole && error == 0) error = sink->error();
  if (whole && !put_in_place(temporary_path, path)) {
    if (error == 0) error = errno;
    whole = false;
  }
  if (!whole) remove_file(temporary_path);
  forget_temporary();
  return whole;
}

void ReplacingFileSink::State::abandon() {
  if (sink) sink->close();
  unnamed = false;  // closing it was all an unnamed file needed
  if (!temporary_path.empty()) remove_file(temporary_path);
  forget_temporary();
}

}  // namespace pelmora
