// Runs the two passes over an image, the way the library does after the
// header and the preamble, and keeps what they leave behind.
#pragma once

#include <cstddef>
#include <string>

#include "image/byte_source.h"
#include "image/format.h"
#include "pass/batched_pass.h"
#include "pelmora/pelmora.h"
#include "test_image.h"

namespace pelmora::test {

struct Passed {
  std::string text;
  std::size_t lines = 0;
  LineRecord record_buffer{};
  ListStatus status = ListStatus::kCompleted;
  bool read_failed() const { return status == ListStatus::kReadFailed; }
};

// Lists the image after its header and preamble with the single pass, or the
// batched pass with the given plan.
Passed single(const Bytes& image);
Passed batched(const Bytes& image, const BatchPlan& plan);

// The same, over a source that is read as it goes.
Passed single(Source& image);
Passed batched(Source& image, const BatchPlan& plan);

}  // namespace pelmora::test
