// libFuzzer target: any byte buffer as an image, read and listed in memory.
//
// Besides the sanitizers it checks that the listing has exactly one CR LF
// line per complete record, that no line holds a raw CR or LF, that the
// batched pass (with batches small enough to spread records over several,
// on helper threads or not) gives the listing and record buffer of the
// single pass, and that the library's own call gives that listing too.
// Inputs are limited only by -max_len; an image longer than the input
// buffer exercises nothing new, as memory images are read in one piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "image/byte_source.h"
#include "image/reader.h"
#include "listing/listing_stream.h"
#include "pass/batched_pass.h"
#include "pass/single_pass.h"
#include "pelmora/pelmora.h"

namespace {

struct Listed {
  std::string text;
  std::size_t lines = 0;
  pelmora::LineRecord record_buffer{};
};

// The library's sequence: header, preamble, records; by the batched pass
// with the plan, or by the single pass if there is none.
Listed list(std::span<const unsigned char> image, const pelmora::BatchPlan* plan) {
  static auto in = std::make_unique<pelmora::ByteSource>();
  static auto listing = std::make_unique<pelmora::ListingStream>();
  Listed out;
  pelmora::open_memory(*in, image);
  if (!pelmora::check_header(*in) || pelmora::skip_preamble(*in) < 0) return out;
  pelmora::StringSink sink(out.text);
  pelmora::open_output(*listing, sink);
  out.lines = plan == nullptr ? pelmora::single_pass(*in, out.record_buffer, *listing)
                              : pelmora::batched_pass(*in, out.record_buffer, *listing, *plan);
  if (!pelmora::flush_output(*listing)) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> image(data, size);
  const Listed single = list(image, nullptr);

  std::size_t line_ends = 0;
  for (std::size_t i = 0; i < single.text.size(); ++i) {
    const char c = single.text[i];
    if (c == '\r') {
      // A CR only ever stands as the first byte of a line end.
      if (i + 1 >= single.text.size() || single.text[i + 1] != '\n') std::abort();
      ++line_ends;
      ++i;
    } else if (c == '\n') {
      std::abort();  // a LF that does not end a CR LF
    }
  }
  if (line_ends != single.lines) std::abort();
  if (!single.text.empty() && !single.text.ends_with("\r\n")) std::abort();

  // Threads on a few inputs only: starting them costs more than a small listing.
  const pelmora::BatchPlan plan{size % 16 == 0 ? 2u : 0u, size % 2, 258 + size % 512};
  const Listed batched = list(image, &plan);
  if (batched.text != single.text || batched.lines != single.lines ||
      batched.record_buffer != single.record_buffer)
    std::abort();

  std::string library;
  pelmora::list_image(image, library, pelmora::ListOptions{0});
  if (library != single.text) std::abort();
  return 0;
}
