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

// Which of descriptors 0, 1 and 2 were closed when the process started.
struct ClosedAtStart {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Before any file is opened: puts the null device on each of descriptors
// 0, 1 and 2 that is closed, so that no file opened later takes its place
// (and the console is not written into a listing), and says which were.
ClosedAtStart open_standard_descriptors();

// Lines go out at once: a log shows how far a run got. Pieces (write) wait
// for the line that ends them. Warnings go to another console, if given.
class StreamConsole final : public Console {
 public:
  // closed: the stream's descriptor was closed when the process started, so
  // nothing printed reaches anyone.
  explicit StreamConsole(std::FILE* stream, bool closed = false, StreamConsole* warnings = nullptr)
      : stream_(stream), closed_(closed), warnings_(warnings) {}
  void print(std::string_view line) override;
  void write(std::string_view piece) override;
  void warn(std::string_view line) override;
  // Text that holds its own line breaks.
  void print_text(std::string_view text);
  // True once something printed was lost, for any cause but a reader that
  // went away (EPIPE), which ends nothing.
  bool failed() const;

 private:
  void put(std::string_view text, bool line_break, bool flush);

  std::FILE* stream_;
  bool closed_;
  StreamConsole* warnings_;
  int error_ = 0;
};

class TerminalFiles final : public Files {
 public:
  struct Options {
    ClosedAtStart closed;  // standard input or output that was closed gives nothing, takes nothing
    bool fsync = false;    // listing files are flushed to the disk (--fsync)
  };
  TerminalFiles(std::FILE* standard_input, std::FILE* standard_output)
      : TerminalFiles(standard_input, standard_output, Options{}) {}
  TerminalFiles(std::FILE* standard_input, std::FILE* standard_output, const Options& options)
      : in_(standard_input), out_(standard_output), options_(options) {}

  bool exists(const std::string& path) override;
  bool is_regular_file(const std::string& path) override;
  bool is_folder(const std::string& path) override;
  OpenedImage open_image(const std::string& path) override;
  OpenedImage open_found_image(const std::string& path) override;
  std::unique_ptr<ListingTarget> listing(const std::string& listing_path,
                                         const std::string& image_path) override;
  // The library's file_identity().
  std::string file_key(const std::string& path) override;
  bool ran_out_of_descriptors() override;

  // -d: listings go below folder, which exists; the folders between are
  // made as each listing needs them, and entered from it (ListingFolder).
  void put_listings_in(std::string folder) { listing_folder_ = std::move(folder); }

  // Notes a failed open's errno: one for want of descriptors counts.
  void note_failure(int error);

 private:
  // Notes the image just opened, if it is a regular file, for the room its
  // listing will take. False: it is a folder.
  bool opened(const std::string& path, std::FILE* file);

  std::FILE* in_;
  std::FILE* out_;
  Options options_;
  std::string opened_;  // the last image opened, and its size
  std::uint64_t opened_size_ = 0;
  std::string listing_folder_;
  bool out_of_descriptors_ = false;
};

}  // namespace pelmora
