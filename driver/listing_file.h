// The terminal's listing targets: a file beside the image, replaced only
// when whole, and standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "command/listing_target.h"
#include "pass/replacing_file_sink_seam.h"
#include "pelmora/pelmora.h"

namespace pelmora {

// A listing file, through the library's ReplacingFileSink. A named
// temporary is registered for removal by the signals that stop a run.
class ListingFile final : public ListingTarget {
 public:
  using Temporary = ReplacingFileSink::Temporary;

  // input_path names the image, which is never replaced; empty if it has no
  // name.
  ListingFile(std::string input_path, std::string output_path,
              Temporary temporary = Temporary::kUnnamedWhereOffered);

  // The listing's expected size, before create() (ReplacingFileSink::Options).
  void expect_size(std::uint64_t bytes) { expected_size_ = bytes; }
  // Whether finish() flushes the listing to the disk (--fsync), before create().
  void flush_to_disk(bool on) { fsync_ = on; }
  // For the tests alone: fails or stops the sink's steps, before create().
  void set_seam(ReplacementSeam seam) { seam_ = std::move(seam); }

  Created create() override;
  Sink& sink() override { return *sink_; }
  bool finish() override { return sink_->commit(); }
  void abandon() override { sink_->discard(); }
  std::string failure() const override;

 private:
  std::string input_path_;
  std::string output_path_;
  Temporary temporary_;
  std::uint64_t expected_size_ = 0;
  bool fsync_ = false;
  ReplacementSeam seam_;
  std::optional<ReplacingFileSink> sink_;
};

// The listing on standard output: nothing to create or put in place, and a
// reader that stops early ends the run quietly.
class StandardOutputListing final : public ListingTarget {
 public:
  // input_path names the image, so that standard output is never the image
  // itself; empty if it has no name. closed: standard output was a closed
  // descriptor when the process started, and takes no listing.
  StandardOutputListing(std::FILE* output, std::string input_path, bool closed = false);

  Created create() override;
  Sink& sink() override { return *sink_; }
  // What went to the null device in a closed descriptor's place is lost.
  bool finish() override { return sink_->close() && !closed_; }
  void abandon() override { sink_->close(); }
  bool reader_gone() const override;
  std::string failure() const override;

 private:
  std::FILE* output_;
  std::string input_path_;
  bool closed_;
  std::optional<FileSink> sink_;
};

}  // namespace pelmora
