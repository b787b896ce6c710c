// The safe replacement's steps that both systems take.
#include "files/replacement.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

namespace pelmora {
namespace {

// True iff writing output would overwrite input: the same name, or an existing
// file that is the input under another name (a symbolic or hard link).
bool is_input_file(const std::string& input_path, const std::string& output_path) {
  if (input_path == output_path) return true;
  std::error_code error;
  return std::filesystem::equivalent(input_path, output_path, error);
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

// The failures to make a temporary that say the directory takes no new
// file from us: then the listing is written in place, as a plain create
// would. Any other (a full disk, a quota, no descriptor left, an I/O
// error) fails the listing, and the earlier one is left alone.
bool takes_no_new_file(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

Replacement::Replacement(std::string path, Options options, const SystemCalls& system)
    : path_(std::move(path)), name_(path_), options_(std::move(options)), system_(system) {
  if (options_.folder >= 0) {
    // The calls name it in its folder; what is told names it as given.
    told_prefix_ = path_.substr(0, file_name_start(path_));
    name_ = path_.substr(told_prefix_.size());
  }
}

Replacement::~Replacement() {
  if (!sink_ || !sink_->is_open()) return;
  try {
    abandon();
  } catch (...) {
    // Thrown by on_temporary, told that the temporary is gone, which it is
    // by then: nothing is left to undo, and a destructor throws nothing.
  }
}

Replacement::Opened Replacement::open(const std::string& image_path) {
  // A listing still open keeps its temporary: a second one would leave the
  // first behind.
  if (sink_ && sink_->is_open()) return Opened::kMisuse;
  sink_.reset();
  error_ = 0;
  truncation_pending_ = false;
  if (!image_path.empty() && is_input_file(image_path, path_)) return Opened::kIsInput;
  const Earlier earlier = inspect();
  if (const std::optional<Opened> refused = refusal(earlier)) return *refused;
  if (earlier.replaceable) {
    switch (open_replacement(earlier)) {
      case Made::kOpened:
        return Opened::kOpened;
      case Made::kFailed:
        return Opened::kCannotCreate;
      case Made::kInPlace:
        break;
    }
  }
  return open_in_place(earlier);
}

std::optional<Replacement::Opened> Replacement::refusal(const Earlier& earlier) const {
  if (earlier.foreign_link) return Opened::kForeignLink;
  if (earlier.foreign_fifo && options_.open_without_blocking) return Opened::kForeignFifo;
  return std::nullopt;
}

bool Replacement::write(std::span<const char> bytes) {
  if (!sink_) return false;
  if (truncation_pending_ && !bytes.empty() && !truncate_in_place()) return false;
  if (sink_->write(bytes)) return true;
  if (error_ == 0) error_ = sink_->error();
  return false;
}

void Replacement::discard() { abandon(); }

bool Replacement::truncate_in_place() {
  truncation_pending_ = false;
  if (system_.ftruncate(descriptor_, 0) == 0) return true;
  fail(errno);
  return false;
}

int Replacement::open_retrying(const char* path, int flags, int mode) {
  int fd;
  do {
    fd = system_.open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string Replacement::directory() const { return name_.substr(0, file_name_start(name_)); }

void Replacement::name_new_temporary(const std::string& directory) {
  temporary_path_ = temporary_name(directory);
  if (options_.on_temporary) options_.on_temporary(told_prefix_ + temporary_path_);
}

void Replacement::temporary_made() {
  if (options_.on_temporary) options_.on_temporary(told_prefix_ + temporary_path_);
}

void Replacement::forget_temporary() {
  const bool had = !temporary_path_.empty();
  temporary_path_.clear();
  if (had && options_.on_temporary) options_.on_temporary(temporary_path_);
}

Replacement::Made Replacement::open_replacement(const Earlier& earlier) {
  // A new listing gets the bits any new file gets: the system applies the
  // umask as it creates it (reading the umask means setting it, which
  // threads listing at once would race on). An earlier listing's bits are
  // put on the replacement once it exists, it being only ours till then.
  const int create_mode = earlier.exists ? 0600 : 0666;
  if (earlier.exists) permission_bits_ = earlier.bits;
  int fd = -1;
  if (options_.temporary == ReplacingFileSink::Temporary::kUnnamedWhereOffered) {
    fd = create_unnamed(create_mode);
    unnamed_ = fd >= 0;
  }
  // Without an unnamed file, for whatever reason, a named one is tried:
  // its failure is the one that counts.
  const std::string folder = directory();
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    // Registered before it exists, so that no signal can leave it behind.
    name_new_temporary(folder);
    fd = create_named(create_mode);
    if (fd >= 0) temporary_made();
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int failure = errno;
    forget_temporary();
    if (takes_no_new_file(failure)) return Made::kInPlace;
    fail(failure);
    return Made::kFailed;
  }
  take_on_earlier(fd, earlier);
  if (!start_sink(fd)) {
    system_.close(fd);
    if (!temporary_path_.empty()) system_.unlink(temporary_path_.c_str());
    forget_temporary();
    unnamed_ = false;
    return Made::kFailed;
  }
  // Blocks set aside now need no allocating as the listing is written, nor
  // when the rename puts it in place. Best effort: without them, it works.
  if (options_.expected_size > 0) reserved_ = set_room_aside(fd);
  return Made::kOpened;
}

bool Replacement::start_sink(int fd) {
  std::FILE* file = system_.fdopen(fd, "wb");
  if (file == nullptr) {
    fail(errno);
    return false;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);  // the lister writes whole blocks
  descriptor_ = fd;
  sink_.emplace(file, Ownership::kOwned);
  return true;
}

// Asks the system to put what was written to fd on the disk. A file that
// cannot be flushed (EINVAL: a pipe, a terminal) has nothing there to lose.
bool Replacement::flush(int fd) {
  int result;
  do {
    result = system_.fsync(fd);
  } while (result != 0 && errno == EINTR);
  if (result == 0 || errno == EINVAL) return true;
  fail(errno);
  return false;
}

bool Replacement::commit() {
  if (!sink_ || !sink_->is_open()) return false;
  const bool replacing = unnamed_ || !temporary_path_.empty();
  // An empty listing written in place leaves the file empty.
  if (truncation_pending_ && !truncate_in_place()) {
    sink_->close();
    return false;
  }
  if (!replacing) {
    if (options_.fsync && !flush(descriptor_)) {
      sink_->close();
      return false;
    }
    if (sink_->close()) return true;
    if (error_ == 0) error_ = sink_->error();
    return false;
  }
  if (!ready_for_rename()) return false;
  // Closed first: a close that reports a failed write leaves the earlier
  // listing where it was. From the link on, nothing else comes between.
  bool whole = sink_->close();
  if (!whole && error_ == 0) error_ = sink_->error();
  if (whole && system_.rename(temporary_path_.c_str(), name_.c_str()) != 0) {
    fail(errno);
    whole = false;
  }
  if (!whole) system_.unlink(temporary_path_.c_str());
  forget_temporary();
  return after_rename(whole);
}

void Replacement::abandon() {
  truncation_pending_ = false;  // a file written in place and never begun stays as it was
  if (sink_) sink_->close();
  unnamed_ = false;  // closing it was all an unnamed file needed
  if (!temporary_path_.empty()) system_.unlink(temporary_path_.c_str());
  forget_temporary();
}

}  // namespace pelmora
