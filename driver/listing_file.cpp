#include "driver/listing_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "driver/names.h"
#include "driver/signals.h"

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
  const std::size_t last = path.find_last_of(kNativeSeparators);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

// A name for a temporary file beside the listing, short whatever the
// listing's own name, and hidden from a plain ls.
std::string temporary_name(const std::string& directory) {
  static const char kDigits[] = "0123456789abcdef";
  std::random_device random;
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
    fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool put_in_place(const std::string& temporary, const std::string& path) {
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

#endif

}  // namespace

ListingFile::ListingFile(std::string input_path, std::string output_path, Temporary temporary)
    : input_path_(std::move(input_path)),
      output_path_(std::move(output_path)),
      temporary_(temporary) {}

ListingFile::~ListingFile() {
  if (sink_ && sink_->is_open()) abandon();
}

ListingTarget::Created ListingFile::create() {
  if (is_input_file(input_path_, output_path_)) return Created::kIsInput;
  if (open_replacement() || open_in_place()) return Created::kCreated;
  return Created::kCannotCreate;
}

bool ListingFile::open_in_place() {
  sink_.emplace(output_path_);
  return sink_->is_open();
}

bool ListingFile::open_replacement() {
  const Earlier earlier = inspect(output_path_);
  if (!earlier.replaceable) return false;
  const std::string directory = directory_of(output_path_);
  int fd = -1;
#ifdef _WIN32
  permission_bits_ = earlier.exists ? earlier.bits : 0;
#else
  if (earlier.exists) {
    permission_bits_ = earlier.status.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    permission_bits_ = 0666 & ~mask;
  }
#ifdef O_TMPFILE
  // Unnamed until it is whole: even SIGKILL leaves nothing behind. Naming it
  // at the end goes through /proc.
  if (temporary_ == Temporary::kUnnamedWhereOffered && access("/proc/self/fd", X_OK) == 0) {
    do {
      fd =
          open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    unnamed_ = fd >= 0;
  }
#endif
#endif
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    // Registered before it exists, so that no signal can leave it behind.
    temporary_path_ = temporary_name(directory);
    remove_on_signal(temporary_path_);
    fd = create_exclusive(temporary_path_);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    forget_temporary();
    return false;  // the directory takes no new file: in place, if the listing can be written
  }
#ifndef _WIN32
  fchmod(fd, permission_bits_);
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
    close(fd);
#endif
    if (!temporary_path_.empty()) remove_file(temporary_path_);
    forget_temporary();
    unnamed_ = false;
    return false;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);  // the lister writes whole blocks
  descriptor_ = fd;
#ifdef __linux__
  // Blocks set aside now need no allocating as the listing is written, nor
  // when the rename puts it in place. Best effort: without them, it works.
  if (expected_size_ > 0)
    reserved_ = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(expected_size_)) == 0;
#endif
  sink_.emplace(file, true);
  return true;
}

bool ListingFile::finish() {
  if (!sink_) return false;
  const bool replacing = unnamed_ || !temporary_path_.empty();
  if (!replacing) return sink_->close();
#ifndef _WIN32
  if (reserved_) {
    // What was set aside past the listing goes back.
    const off_t size = lseek(descriptor_, 0, SEEK_CUR);
    if (size < 0 || ftruncate(descriptor_, size) != 0) {
      abandon();
      return false;
    }
  }
#endif
#if !defined(_WIN32) && defined(O_TMPFILE)
  if (unnamed_) {
    // Name the whole listing beside the earlier one, to rename it over it.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
    const std::string directory = directory_of(output_path_);
    for (int attempt = 0; attempt < 8; ++attempt) {
      temporary_path_ = temporary_name(directory);
      remove_on_signal(temporary_path_);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_path_.c_str(), AT_SYMLINK_FOLLOW) == 0)
        break;
      temporary_path_.clear();
      if (errno != EEXIST) break;
    }
    unnamed_ = false;
    if (temporary_path_.empty()) {
      sink_->close();
      forget_temporary();
      return false;
    }
  }
#endif
#ifdef _WIN32
  if (permission_bits_ != 0) {
    std::error_code ignored;
    std::filesystem::permissions(temporary_path_,
                                 static_cast<std::filesystem::perms>(permission_bits_), ignored);
  }
#endif
  // Closed first: a close that reports a failed write leaves the earlier
  // listing where it was.
  const bool whole = sink_->close() && put_in_place(temporary_path_, output_path_);
  if (!whole) remove_file(temporary_path_);
  forget_temporary();
  return whole;
}

void ListingFile::abandon() {
  if (sink_) sink_->close();
  unnamed_ = false;  // closing it was all an unnamed file needed
  if (!temporary_path_.empty()) remove_file(temporary_path_);
  forget_temporary();
}

void ListingFile::forget_temporary() {
  temporary_path_.clear();
  remove_on_signal("");
}

StandardOutputListing::StandardOutputListing(std::FILE* output, std::string input_path)
    : output_(output), input_path_(std::move(input_path)) {}

ListingTarget::Created StandardOutputListing::create() {
#ifdef _WIN32
  _setmode(_fileno(output_), _O_BINARY);  // CR LF as written, not CR CR LF
#else
  // Appending to the image while it is read would feed the listing back in.
  struct stat output {};
  struct stat input {};
  if (!input_path_.empty() && fstat(fileno(output_), &output) == 0 &&
      stat(input_path_.c_str(), &input) == 0 && output.st_dev == input.st_dev &&
      output.st_ino == input.st_ino)
    return Created::kIsInput;
#endif
  sink_.emplace(output_, false);
  return Created::kCreated;
}

bool StandardOutputListing::reader_gone() const {
#ifdef EPIPE
  return sink_ && sink_->error() == EPIPE;
#else
  return false;
#endif
}

}  // namespace pelmora
