// Many small images listed at once, on several threads, with every line the
// run prints, and every status, as listing them one by one would give.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "command/image_run.h"

namespace pelmora {

// What a run prints, kept to be printed later, in the same order.
class RecordedConsole final : public Console {
 public:
  void print(std::string_view line) override {
    entries_.push_back({Kind::kPrint, std::string(line)});
  }
  void write(std::string_view piece) override {
    entries_.push_back({Kind::kWrite, std::string(piece)});
  }
  void warn(std::string_view line) override {
    entries_.push_back({Kind::kWarn, std::string(line)});
  }
  void replay(Console& console) const;

 private:
  enum class Kind { kPrint, kWrite, kWarn };
  struct Entry {
    Kind kind;
    std::string text;
  };
  std::vector<Entry> entries_;
};

// Runs run_image for each request, on up to `workers` threads, each with
// Files of its own from make_files, and prints each image's lines on console
// in the order of the requests, each image's once all before it are out.
// Returns each image's outcome, in order. REQUIRES: no two requests write
// one listing, or read one another's: each image must be listed as if alone.
std::vector<ImageOutcome> run_images_at_once(
    std::span<const ImageRequest> requests, unsigned workers,
    const std::function<std::unique_ptr<Files>()>& make_files, Console& console);

}  // namespace pelmora
