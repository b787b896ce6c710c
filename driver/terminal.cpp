#include "driver/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "command/listing_file.h"
#include "command/system_cause.h"
#include "driver/found_file.h"
#include "driver/listing_folder.h"
#include "driver/signals.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pelmora {
namespace {

// Room is set aside for a listing this large or larger. For a smaller one,
// giving back what was not used costs more than setting it aside saves (on
// a disk that discards freed blocks, a wait for the discard): on ext4,
// listings of 64 KiB images took twice as long into a new folder with it,
// and from 1 MiB images on it made replacing listings faster.
constexpr std::uint64_t kSmallestRoomSetAside = std::uint64_t{1} << 20;

// What a listing of an image of this size will take, roughly (most
// listings are 1.2 to 1.4 times their image), where room is worth setting
// aside for it; else 0.
std::uint64_t expected_listing_size(std::uint64_t image_size) {
  const std::uint64_t expected = image_size / 2 * 3;
  return expected < kSmallestRoomSetAside ? 0 : expected;
}

// A listing file, below -d's folder or beside its image. Below -d's
// folder, the folders between are made and entered as it is created, so
// that an image whose header fails leaves no empty folder, and the listing
// is made in the folder entered, without waiting for a FIFO: the user named
// none of those names.
class TerminalListing final : public ListingTarget {
 public:
  TerminalListing(TerminalFiles& files, std::string image, std::string path,
                  ReplacingFileSink::Options options, const std::string& base)
      : files_(files),
        image_(std::move(image)),
        path_(std::move(path)),
        options_(std::move(options)),
        base_(base) {}
  Created create() override {
    if (!base_.empty()) {
      switch (folder_.enter(base_, path_)) {
        case ListingFolder::Entered::kEntered:
          break;
        case ListingFolder::Entered::kForeignLink:
          refused_ = folder_.folder();
          return Created::kForeignLink;
        case ListingFolder::Entered::kCannotCreate:
          files_.note_failure(folder_.error());
          cause_ = system_cause(folder_.error());
          return Created::kCannotCreate;
      }
      options_.folder = folder_.descriptor();
      options_.open_without_blocking = true;
    }
    file_.emplace(image_, path_, options_);
    const Created created = file_->create();
    if (created == Created::kCannotCreate) files_.note_failure(file_->error());
    return created;
  }
  Sink& sink() override { return file_->sink(); }
  bool finish() override { return file_->finish(); }
  void abandon() override { file_->abandon(); }
  std::string refused() const override { return refused_; }
  std::string failure() const override {
    return !cause_.empty() ? cause_ : file_ ? file_->failure() : std::string();
  }

 private:
  TerminalFiles& files_;
  std::string image_;
  std::string path_;
  ReplacingFileSink::Options options_;
  const std::string& base_;
  ListingFolder folder_;  // open while the listing is: declared before it, closed after it
  std::optional<ListingFile> file_;
  std::string refused_;
  std::string cause_;
};

}  // namespace

ClosedAtStart open_standard_descriptors() {
  ClosedAtStart closed;
#ifndef _WIN32
  bool* const was_closed[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *was_closed[fd] = true;
    // The lowest free descriptor, which is this one: those below are open.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      ::close(null);
    }
  }
#endif
  return closed;
}

void StreamConsole::put(std::string_view text, bool line_break, bool flush) {
  if (closed_) {
    if (error_ == 0) error_ = EBADF;
    return;
  }
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream_) == text.size() &&
                       (!line_break || std::fputc('\n', stream_) != EOF) &&
                       (!flush || std::fflush(stream_) == 0);
  if (!written && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

void StreamConsole::print(std::string_view line) { put(line, true, true); }

void StreamConsole::write(std::string_view piece) { put(piece, false, false); }

void StreamConsole::warn(std::string_view line) {
  if (warnings_ != nullptr) {
    warnings_->print(line);
  } else {
    print(line);
  }
}

void StreamConsole::print_text(std::string_view text) { put(text, false, true); }

bool StreamConsole::failed() const {
#ifdef EPIPE
  if (error_ == EPIPE) return false;
#endif
  return error_ != 0;
}

bool TerminalFiles::exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

bool TerminalFiles::is_regular_file(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool TerminalFiles::is_folder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

OpenedImage TerminalFiles::open_image(const std::string& path) {
  opened_.clear();
  opened_size_ = 0;
  if (path == kStandardImage) {
    if (options_.closed.input) {
      // A closed descriptor cannot be read: not an empty image.
      return {std::make_unique<CallbackSource>(
          [](std::span<unsigned char>) { return std::optional<std::size_t>(); })};
    }
#ifdef _WIN32
    _setmode(_fileno(in_), _O_BINARY);
#endif
    return {std::make_unique<FileSource>(in_, Ownership::kBorrowed)};
  }
  errno = 0;
  std::FILE* const file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    const int error = errno != 0 ? errno : EIO;
    note_failure(error);
    // Windows refuses to open a folder as if it were a matter of rights.
    std::error_code ignored;
    return {nullptr, std::filesystem::is_directory(path, ignored) ? EISDIR : error};
  }
  // The lister keeps its own buffer; a second one in the stream would only copy.
  std::setvbuf(file, nullptr, _IONBF, 0);
  if (!opened(path, file)) {
    std::fclose(file);
    return {nullptr, EISDIR};
  }
  return {std::make_unique<FileSource>(file, Ownership::kOwned)};
}

OpenedImage TerminalFiles::open_found_image(const std::string& path) {
  opened_.clear();
  opened_size_ = 0;
  const FoundFile found = open_found_file(path);
  if (found.file == nullptr) {
    note_failure(found.error);
    OpenedImage refused{nullptr, found.error};
    refused.no_longer_regular = found.no_longer_regular;
    return refused;
  }
  opened(path, found.file);
  return {std::make_unique<FileSource>(found.file, Ownership::kOwned)};
}

bool TerminalFiles::opened(const std::string& path, std::FILE* file) {
#ifdef _WIN32
  struct _stat64 status {};
  const bool known = _fstat64(_fileno(file), &status) == 0;
#else
  struct stat status {};
  const bool known = fstat(fileno(file), &status) == 0;
#endif
  if (known && S_ISDIR(status.st_mode)) return false;
  if (known && S_ISREG(status.st_mode)) {
    opened_ = path;
    opened_size_ = static_cast<std::uint64_t>(status.st_size);
  }
  return true;
}

void TerminalFiles::note_failure(int error) {
  if (error == EMFILE || error == ENFILE) out_of_descriptors_ = true;
}

bool TerminalFiles::ran_out_of_descriptors() { return std::exchange(out_of_descriptors_, false); }

std::string TerminalFiles::file_key(const std::string& path) { return file_identity(path); }

std::unique_ptr<ListingTarget> TerminalFiles::listing(const std::string& listing_path,
                                                      const std::string& image_path) {
  // Standard input is compared by the file it stands for.
#ifdef _WIN32
  const std::string identity = image_path == kStandardImage ? std::string() : image_path;
#else
  const std::string identity =
      image_path == kStandardImage ? "/dev/fd/" + std::to_string(fileno(in_)) : image_path;
#endif
  if (listing_path == kStandardListing) {
    return std::make_unique<StandardOutputListing>(out_, identity, options_.closed.output);
  }
  ReplacingFileSink::Options options;
  if (image_path == opened_) options.expected_size = expected_listing_size(opened_size_);
  options.fsync = options_.fsync;
  // Registered before it exists, so that no signal can leave it behind.
  options.on_temporary = remove_on_signal;
  return std::make_unique<TerminalListing>(*this, identity, listing_path, std::move(options),
                                           listing_folder_);
}

}  // namespace pelmora
