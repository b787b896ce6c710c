// make_image: writes a large synthetic program image for the benchmark.
//
//   make_image MIX SIZE SEED IMAGE
//
// MIX is one of
//   plausible  statements with keywords, variables, strings, colons, line
//              references as integer constants and a rare decimal constant
//   compact    programs written for small machines: records of 4 to 30
//              body bytes, several keywords and a jump or a constant in
//              most of them, no spaces: many lines per kilobyte
//   random     records of random items of every class (keywords, text,
//              decimal constants as in `constants`, integers, control
//              bytes, runs of random bytes), most of them terminated, some
//              damaged
//   constants  records made mostly of decimal constants, exponents over all
//              256 values: half of them ten random digits, half written
//              with one to seven significant digits, so that some are
//              exact ties (seven digits ending in 5) as in real programs
//   ties       the same records, one constant in seven an exact tie (the
//              digits 5, 0, 0, 0 in places 7 to 10), the others ten random
//              digits
// SIZE is the image size in bytes (at least, rounded up to a whole record);
// the same SEED always gives the same image.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/program_maker.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: make_image plausible|compact|random|constants|ties SIZE SEED IMAGE\n");
    return 2;
  }
  const std::string mix = argv[1];
  if (!bench::is_mix(mix)) {
    std::fprintf(stderr, "make_image: unknown mix %s\n", mix.c_str());
    return 2;
  }
  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr) {
    std::perror(argv[4]);
    return 1;
  }
  bench::synthetic_image(
      mix, std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10),
      [&](const bench::Bytes& piece) { std::fwrite(piece.data(), 1, piece.size(), out); });
  if (std::fclose(out) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  return 0;
}
