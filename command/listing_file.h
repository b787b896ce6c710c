// The listing targets over files: a listing file beside the image,
// replaced only when whole, and standard output.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "command/listing_target.h"
#include "pelmora/pelmora.h"

namespace pelmora {

// What ListingTarget::create() says of what ReplacingFileSink::open_for_image() did.
ListingTarget::Created created_from(ReplacingFileSink::Opened opened);

// A listing file, through the library's ReplacingFileSink. The options say
// what kind of temporary it takes, the size expected, whether it is flushed
// to the disk, and who is told of a named temporary (the terminal removes
// it when a signal stops the run).
class ListingFile final : public ListingTarget {
 public:
  // input_path names the image, which is never replaced; empty if it has no
  // name.
  ListingFile(std::string input_path, std::string output_path,
              ReplacingFileSink::Options options = {});

  Created create() override;
  Sink& sink() override { return *sink_; }
  bool finish() override { return sink_->commit(); }
  void abandon() override { sink_->discard(); }
  std::string failure() const override;
  // The errno of the first failure; 0 if none.
  int error() const { return sink_ ? sink_->error() : 0; }

 private:
  std::string input_path_;
  std::string output_path_;
  ReplacingFileSink::Options options_;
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
