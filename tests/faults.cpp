/*
 * Hands out an image up to a limit before turning to the chosen failure, and collects output up to
 * a limit, counting what has gone through.
 */
#include "faults.h"

#include <algorithm>
#include <new>

namespace pelmora::test {

std::optional<std::size_t> FailingSource::read(std::span<unsigned char> buffer) {
  if (at_ >= good_) {
    switch (failure_) {
      case SourceFailure::kReadError:
        if (good_ >= image_.size()) return 0;
        return std::nullopt;
      case SourceFailure::kClaimsTooMuch:
        if (claimed_) return 0;
        claimed_ = true;
        return buffer.size() + 1;
      case SourceFailure::kOutOfMemory:
        throw std::bad_alloc();
    }
  }
  // Stops at good_, so the failure waits for the next read: good 5 and piece 4 give 4 bytes, then
  // 1, then it.
  const std::size_t size = std::min({buffer.size(), good_ - at_, piece_});
  std::copy_n(image_.begin() + static_cast<long>(at_), size, buffer.begin());
  at_ += size;
  return size;
}

bool FailingSink::write(std::span<const char> bytes) {
  const std::size_t fits = std::min(bytes.size(), room_ - kept_.size());
  kept_.append(bytes.data(), fits);
  return fits == bytes.size();
}

}  // namespace pelmora::test
