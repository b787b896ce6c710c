// The listing as the command makes it: created only once the image's header
// has passed, never over the image itself, and whole before the run says so.
#pragma once

#include <optional>
#include <string>

#include "pelmora/pelmora.h"

namespace pelmora {

// What the run writes its listing to. The file system's is ListingFile;
// tests put others in its place.
class ListingTarget {
 public:
  enum class Created { kCreated, kIsInput, kCannotCreate };

  virtual ~ListingTarget() = default;
  // Creates the listing, empty, unless that would replace the image.
  virtual Created create() = 0;
  // Where the lines go. REQUIRES: create() returned kCreated.
  virtual Sink& sink() = 0;
  // Finishes the listing that was written; true iff it is whole and in place.
  virtual bool finish() = 0;
  // Gives up on a listing whose writing failed.
  virtual void abandon() = 0;
};

class ListingFile final : public ListingTarget {
 public:
  ListingFile(std::string input_path, std::string output_path);

  Created create() override;
  Sink& sink() override { return *sink_; }
  bool finish() override;
  void abandon() override;

 private:
  std::string input_path_;
  std::string output_path_;
  std::optional<FileSink> sink_;
};

}  // namespace pelmora
