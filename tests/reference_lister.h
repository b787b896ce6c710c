// A plain lister for the tests and the fuzzer to hold the real one to: the
// image's rules written out a byte at a time, in the order they are stated,
// sharing no code with the lister but the keyword table. Slow on purpose.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

namespace pelmora::test {

using ReferenceBuffer = std::array<unsigned char, 512>;

// The text of the record in buffer (positions 0 to N+2, and whatever stands
// past them), without the line end.
std::string reference_line(const ReferenceBuffer& buffer);

struct ReferenceListing {
  bool header_passed = false;
  bool preamble_ended = false;  // false: the image ends inside its preamble
  std::string text;
  std::size_t lines = 0;
  ReferenceBuffer buffer{};  // as reading every record left it
};

ReferenceListing reference_listing(std::span<const unsigned char> image);

}  // namespace pelmora::test
