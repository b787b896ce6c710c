#include "driver/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "command/listing_file.h"
#include "driver/folders.h"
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

// A listing below -d's folder: the folders between are made as it is
// created, so that an image whose header fails leaves no empty folder.
class ListingInFolder final : public ListingTarget {
 public:
  ListingInFolder(std::unique_ptr<ListingTarget> file, const std::string& base, std::string path)
      : file_(std::move(file)), base_(base), path_(std::move(path)) {}
  Created create() override {
    cause_ = make_folders_between(base_, path_);
    return cause_.empty() ? file_->create() : Created::kCannotCreate;
  }
  Sink& sink() override { return file_->sink(); }
  ListObserver* observer() override { return file_->observer(); }
  bool finish() override { return file_->finish(); }
  void abandon() override { file_->abandon(); }
  bool reader_gone() const override { return file_->reader_gone(); }
  std::string failure() const override { return cause_.empty() ? file_->failure() : cause_; }

 private:
  std::unique_ptr<ListingTarget> file_;
  const std::string& base_;
  std::string path_;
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
    // Windows refuses to open a folder as if it were a matter of rights.
    std::error_code ignored;
    return {nullptr, std::filesystem::is_directory(path, ignored) ? EISDIR : error};
  }
  // The lister keeps its own buffer; a second one in the stream would only copy.
  std::setvbuf(file, nullptr, _IONBF, 0);
#ifdef _WIN32
  struct _stat64 status {};
  const bool known = _fstat64(_fileno(file), &status) == 0;
#else
  struct stat status {};
  const bool known = fstat(fileno(file), &status) == 0;
#endif
  if (known && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    return {nullptr, EISDIR};
  }
  if (known && S_ISREG(status.st_mode)) {
    opened_ = path;
    opened_size_ = static_cast<std::uint64_t>(status.st_size);
  }
  return {std::make_unique<FileSource>(file, Ownership::kOwned)};
}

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
  auto file = std::make_unique<ListingFile>(identity, listing_path, std::move(options));
  if (listing_folder_.empty()) return file;
  return std::make_unique<ListingInFolder>(std::move(file), listing_folder_, listing_path);
}

}  // namespace pelmora
