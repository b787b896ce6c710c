// Sources and sinks that fail on purpose, where a test says.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "pelmora/pelmora.h"
#include "test_image.h"

namespace pelmora::test {

// Gives the first `good` bytes of image, in pieces of at most `piece`
// bytes, then a read error (or the end, if the image is no longer).
class FailingSource final : public Source {
 public:
  FailingSource(const Bytes& image, std::size_t good, std::size_t piece = 4096)
      : image_(image), good_(good), piece_(piece) {}
  std::optional<std::size_t> read(std::span<unsigned char> buffer) override;

 private:
  const Bytes& image_;
  std::size_t good_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// Keeps the first `room` bytes written to it; the write that would go past
// them keeps what fits and fails, as a full disk does.
class FailingSink final : public Sink {
 public:
  explicit FailingSink(std::size_t room) : room_(room) {}
  bool write(std::span<const char> bytes) override;
  const std::string& kept() const { return kept_; }

 private:
  std::size_t room_;
  std::string kept_;
};

}  // namespace pelmora::test
