// Sources and sinks that fail on purpose, where a test says.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "command/listing_target.h"
#include "pelmora/pelmora.h"
#include "test_image.h"

namespace pelmora::test {

// How a FailingSource fails once its good bytes are given.
enum class SourceFailure {
  kReadError,      // a read error (or the end, if the image is no longer)
  kClaimsTooMuch,  // one read that claims a byte more than its buffer holds, then the end
  kOutOfMemory,    // std::bad_alloc, at every read from then on
};

// Gives the first `good` bytes of image, in pieces of at most `piece`
// bytes, then fails as `failure` says.
class FailingSource final : public Source {
 public:
  FailingSource(const Bytes& image, std::size_t good, std::size_t piece = 4096,
                SourceFailure failure = SourceFailure::kReadError)
      : image_(image), good_(good), piece_(piece), failure_(failure) {}
  std::optional<std::size_t> read(std::span<unsigned char> buffer) override;

 private:
  const Bytes& image_;
  std::size_t good_;
  std::size_t piece_;
  SourceFailure failure_;
  std::size_t at_ = 0;
  bool claimed_ = false;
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

// A listing target over another whose sink fails once `room` bytes have
// gone through: the write that would pass them fails and writes nothing.
class FailingAfter final : public ListingTarget {
 public:
  FailingAfter(ListingTarget& target, std::size_t room) : target_(target), sink_(*this, room) {}
  Created create() override { return target_.create(); }
  Sink& sink() override { return sink_; }
  bool finish() override { return target_.finish(); }
  void abandon() override { target_.abandon(); }
  std::string failure() const override { return target_.failure(); }

 private:
  class Limited final : public Sink {
   public:
    Limited(FailingAfter& owner, std::size_t room) : owner_(owner), room_(room) {}
    bool write(std::span<const char> bytes) override {
      if (bytes.size() > room_) return false;
      room_ -= bytes.size();
      return owner_.target_.sink().write(bytes);
    }

   private:
    FailingAfter& owner_;
    std::size_t room_;
  };
  ListingTarget& target_;
  Limited sink_;
};

}  // namespace pelmora::test
