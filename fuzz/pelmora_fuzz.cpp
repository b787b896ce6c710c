// libFuzzer target: any byte buffer as an image, read and listed in memory.
//
// Besides the sanitizers it checks that the listing has exactly one CR LF
// line per complete record, that no line holds a raw CR or LF, that the same
// image listed twice gives the same listing, and that the batched pass (with
// batches small enough to cross records over several) gives it too. Inputs are limited only by
// -max_len; an image longer than the input buffer exercises nothing new, as
// memory images are read in one piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "driver/parallel_pass.h"
#include "driver/work_pass.h"
#include "image/byte_source.h"
#include "image/reader.h"
#include "listing/listing_stream.h"

namespace {

struct Listed {
  std::string text;
  std::size_t lines = 0;
};

// The driver's sequence, without the console: header, preamble, records;
// batched with batches of batch_bytes, or by the single pass if 0.
Listed list_image(std::span<const unsigned char> image, std::size_t batch_bytes = 0) {
  static pelmora::ByteSource in;
  static pelmora::ListingStream listing;
  pelmora::LineRecord record_buffer{};
  Listed out;
  pelmora::open_memory(in, image);
  if (!pelmora::check_header(in) || pelmora::skip_preamble(in) < 0) return out;
  pelmora::open_memory_output(listing, out.text);
  if (batch_bytes == 0) {
    out.lines = pelmora::list_records(in, record_buffer, listing);
  } else {
    out.lines = pelmora::list_records_in_parallel(in, record_buffer, listing,
                                                  pelmora::ParallelPlan{0, 0, batch_bytes});
  }
  if (!pelmora::close_output(listing)) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> image(data, size);
  const Listed first = list_image(image);

  std::size_t line_ends = 0;
  for (std::size_t i = 0; i < first.text.size(); ++i) {
    const char c = first.text[i];
    if (c == '\r') {
      // A CR only ever stands as the first byte of a line end.
      if (i + 1 >= first.text.size() || first.text[i + 1] != '\n') std::abort();
      ++line_ends;
      ++i;
    } else if (c == '\n') {
      std::abort();  // a LF that does not end a CR LF
    }
  }
  if (line_ends != first.lines) std::abort();
  if (!first.text.empty() && !first.text.ends_with("\r\n")) std::abort();

  const Listed second = list_image(image);
  if (second.text != first.text || second.lines != first.lines) std::abort();

  const Listed batched = list_image(image, 258 + size % 512);
  if (batched.text != first.text || batched.lines != first.lines) std::abort();
  return 0;
}
