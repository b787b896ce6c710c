// A stream for the command to read or print to, in a temporary file.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "test_image.h"

namespace pelmora::test {

class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw std::runtime_error("no temporary file");
  }
  // A stream to read that holds bytes.
  explicit CapturedStream(const Bytes& bytes) : CapturedStream() {
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::rewind(file_);
  }
  ~CapturedStream() { std::fclose(file_); }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* file() const { return file_; }

  // Everything printed to it so far.
  std::string text() const {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) out.append(chunk, got);
    return out;
  }

 private:
  std::FILE* file_;
};

}  // namespace pelmora::test
