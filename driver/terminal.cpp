#include "driver/terminal.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "driver/listing_file.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pelmora {
namespace {

// What a listing of the image will take, roughly: most listings are 1.2 to
// 1.4 times their image. 0 if the image's size is not known.
std::uint64_t expected_listing_size(const std::string& image_path) {
  std::error_code error;
  if (image_path == kStandardImage || !std::filesystem::is_regular_file(image_path, error))
    return 0;
  const std::uintmax_t size = std::filesystem::file_size(image_path, error);
  return error ? 0 : size / 2 * 3;
}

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

std::unique_ptr<Source> TerminalFiles::open_image(const std::string& path) {
  if (path == kStandardImage) {
    if (options_.closed.input) {
      // A closed descriptor cannot be read: not an empty image.
      return std::make_unique<CallbackSource>(
          [](std::span<unsigned char>) { return std::optional<std::size_t>(); });
    }
#ifdef _WIN32
    _setmode(_fileno(in_), _O_BINARY);
#endif
    return std::make_unique<FileSource>(in_, Ownership::kBorrowed);
  }
  auto image = std::make_unique<FileSource>(path);
  if (!image->is_open()) return nullptr;
  return image;
}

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
  auto file = std::make_unique<ListingFile>(identity, listing_path);
  file->expect_size(expected_listing_size(image_path));
  file->flush_to_disk(options_.fsync);
  return file;
}

}  // namespace pelmora
