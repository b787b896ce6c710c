#include "driver/terminal.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "driver/listing_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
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

void StreamConsole::print(std::string_view line) {
  write(line);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

void StreamConsole::write(std::string_view piece) {
  std::fwrite(piece.data(), 1, piece.size(), stream_);
}

void StreamConsole::warn(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), warnings_);
  std::fputc('\n', warnings_);
  std::fflush(warnings_);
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
    return std::make_unique<StandardOutputListing>(out_, identity);
  }
  auto file = std::make_unique<ListingFile>(identity, listing_path);
  file->expect_size(expected_listing_size(image_path));
  return file;
}

}  // namespace pelmora
