// The terminal's side of an image's run: files by name, standard input and
// output, and a console that is a stream written a line at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "command/image_run.h"

namespace pelmora {

// Lines go out at once: a log shows how far a run got. Warnings go to a
// stream of their own.
class StreamConsole final : public Console {
 public:
  explicit StreamConsole(std::FILE* stream, std::FILE* warnings = stderr)
      : stream_(stream), warnings_(warnings) {}
  void print(std::string_view line) override;
  void write(std::string_view piece) override;
  void warn(std::string_view line) override;

 private:
  std::FILE* stream_;
  std::FILE* warnings_;
};

class TerminalFiles final : public Files {
 public:
  TerminalFiles(std::FILE* standard_input, std::FILE* standard_output)
      : in_(standard_input), out_(standard_output) {}

  bool exists(const std::string& path) override;
  bool is_regular_file(const std::string& path) override;
  bool is_folder(const std::string& path) override;
  std::unique_ptr<Source> open_image(const std::string& path) override;
  std::string image_failure() override;
  std::unique_ptr<ListingTarget> listing(const std::string& listing_path,
                                         const std::string& image_path) override;
  // The file's device and number where it exists, else the path made
  // absolute and plain.
  std::string file_key(const std::string& path) override;

  // -d: listings go below folder, which exists; the folders between are
  // made as each listing needs them.
  void put_listings_in(std::string folder) { listing_folder_ = std::move(folder); }

 private:
  std::FILE* in_;
  std::FILE* out_;
  int image_error_ = 0;  // why the last image failed to open or read
  std::string opened_;   // the last image opened, and its size
  std::uint64_t opened_size_ = 0;
  std::string listing_folder_;
  std::string working_folder_;  // for file_key, once asked
};

}  // namespace pelmora
