// render_speed: how fast the passes render an image held in memory, with no
// file to read or write.
//
//   render_speed [--damage | --all] IMAGE [ROUNDS [HELPERS]]
//
// The single pass, or with HELPERS the batched pass with that many render
// threads besides the caller's (0 too); looking for damage as the command
// does while it lists (--damage), or for everything as --check does
// (--all). Prints the best of ROUNDS (default 9) in nanoseconds per image
// byte and MB of listing per second. The whole-process view is bench/run's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "pass/listing_job.h"

namespace {

// Counts the listing and drops it.
class CountingSink final : public pelmora::Sink {
 public:
  bool write(std::span<const char> bytes) override {
    size += bytes.size();
    return true;
  }
  std::size_t size = 0;
};

}  // namespace

int main(int argc, char** argv) {
  pelmora::Looking looking;
  pelmora::ImageReport report;
  if (argc > 1 &&
      (std::string_view(argv[1]) == "--damage" || std::string_view(argv[1]) == "--all")) {
    looking.findings =
        std::string_view(argv[1]) == "--all" ? pelmora::Findings::kAll : pelmora::Findings::kDamage;
    looking.report = &report;
    looking.max_anomalies = 0;
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: render_speed [--damage | --all] IMAGE [ROUNDS [HELPERS]]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<unsigned char> image(std::istreambuf_iterator<char>(file), {});
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  pelmora::PassChoice pass;
  pass.batched = argc > 3;
  if (pass.batched) pass.plan.helpers = static_cast<unsigned>(std::atoi(argv[3]));
  double best = 1e30;
  std::size_t listed = 0;
  for (int round = 0; round < rounds; ++round) {
    CountingSink sink;
    const auto start = std::chrono::steady_clock::now();
    const std::unique_ptr<pelmora::ListingJob> job = pelmora::ListingJob::create();
    job->open(image);
    if (job->read_header() != pelmora::ListStatus::kHeaderPassed ||
        job->list(sink, pass, looking) != pelmora::ListStatus::kCompleted)
      return 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
    listed = sink.size;
  }
  std::printf("%s: %.3f ns per image byte, %.0f MB/s of listing\n", argv[1],
              best * 1e9 / static_cast<double>(image.size()), listed / best / 1e6);
  return 0;
}
