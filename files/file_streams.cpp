// The library's file source and sink.
#include <cerrno>

#include "pelmora/files.h"

namespace pelmora {

FileSource::FileSource(const std::string& path) {
  errno = 0;
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    error_ = errno != 0 ? errno : EIO;
    return;
  }
  // The lister keeps its own buffer; a second one in the stream would only copy.
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

FileSource::FileSource(std::FILE* stream, Ownership ownership)
    : file_(stream), owned_(ownership == Ownership::kOwned) {}

FileSource::~FileSource() {
  if (file_ != nullptr && owned_) std::fclose(file_);
}

std::optional<std::size_t> FileSource::read(std::span<unsigned char> buffer) {
  if (file_ == nullptr || error_ != 0) return std::nullopt;
  for (;;) {
    // A read interrupted by a signal is not a failure: try again.
    std::clearerr(file_);
    errno = 0;
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file_);
    if (got > 0) return got;
    if (!std::ferror(file_)) return 0;
    if (errno != EINTR) break;
  }
  error_ = errno != 0 ? errno : EIO;
  return std::nullopt;
}

FileSink::FileSink(const std::string& path) {
  errno = 0;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    error_ = errno != 0 ? errno : EIO;
    failed_ = true;
    return;
  }
  // The lister writes whole buffers; a second buffer in the stream would only copy.
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

FileSink::FileSink(std::FILE* stream, Ownership ownership)
    : file_(stream), owned_(ownership == Ownership::kOwned) {}

FileSink::~FileSink() {
  if (file_ != nullptr && owned_) std::fclose(file_);
}

bool FileSink::write(std::span<const char> bytes) {
  if (file_ == nullptr || failed_) return false;
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    std::clearerr(file_);
    errno = 0;
    const std::size_t put = std::fwrite(next, 1, left, file_);
    next += put;
    left -= put;
    // Interrupted or short: go on from where it stopped.
    if (left > 0 && errno != EINTR) {
      error_ = errno != 0 ? errno : EIO;
      failed_ = true;
      return false;
    }
  }
  return true;
}

bool FileSink::close() {
  if (file_ == nullptr) return !failed_;
  if (!failed_ && std::fflush(file_) != 0) {
    error_ = errno;
    failed_ = true;
  }
  if (owned_ && std::fclose(file_) != 0 && !failed_) {
    error_ = errno;
    failed_ = true;
  }
  file_ = nullptr;
  return !failed_;
}

}  // namespace pelmora
