// The listing as the command makes it: created only once the image's header
// has passed, never over the image itself, and put in place only when whole.
#pragma once

#include <cstdint>
#include <cstdio>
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
  // True iff the listing failed because its reader went away, which is no
  // error of the run's (a pipe into head).
  virtual bool reader_gone() const { return false; }
};

// The listing on standard output: nothing to create or put in place, and a
// reader that stops early ends the run quietly.
class StandardOutputListing final : public ListingTarget {
 public:
  // input_path names the image, so that standard output is never the image
  // itself; empty if it has no name.
  StandardOutputListing(std::FILE* output, std::string input_path);

  Created create() override;
  Sink& sink() override { return *sink_; }
  bool finish() override { return sink_->close(); }
  void abandon() override { sink_->close(); }
  bool reader_gone() const override;

 private:
  std::FILE* output_;
  std::string input_path_;
  std::optional<FileSink> sink_;
};

// A listing file that replaces an earlier one only once it is whole: it is
// written to a temporary file in the listing's directory (an unnamed one
// where the system offers it) and renamed over the earlier listing at the
// end, so a failed or interrupted run leaves the earlier listing as it was.
// Where a rename would change what the user has, the listing is written in
// place, as an ordinary create does: when it is a symbolic link (written
// through), has other hard links, is not a regular file (a FIFO, a
// device), belongs to another user, or its directory takes no new file
// while the listing itself can be written. A replaced listing keeps the
// earlier file's permission bits.
class ListingFile final : public ListingTarget {
 public:
  // The temporary file's kind: unnamed where the system offers it, or
  // always named (which tests use to reach that path on any system).
  enum class Temporary { kUnnamedWhereOffered, kNamed };

  ListingFile(std::string input_path, std::string output_path,
              Temporary temporary = Temporary::kUnnamedWhereOffered);
  ~ListingFile() override;  // abandons a listing not finished
  ListingFile(const ListingFile&) = delete;
  ListingFile& operator=(const ListingFile&) = delete;

  // The listing's expected size, before create(): room for it is set aside
  // at once where the system can, which makes writing and putting in place
  // cheaper. The exact size is what gets written.
  void expect_size(std::uint64_t bytes) { expected_size_ = bytes; }

  Created create() override;
  Sink& sink() override { return *sink_; }
  bool finish() override;
  void abandon() override;

 private:
  bool open_replacement();
  bool open_in_place();
  void forget_temporary();

  std::string input_path_;
  std::string output_path_;
  Temporary temporary_;
  std::optional<FileSink> sink_;
  int descriptor_ = -1;           // of the file sink_ writes, while it is open
  bool unnamed_ = false;          // an unnamed temporary file, not yet linked
  std::string temporary_path_;    // a named temporary file, until renamed or removed
  unsigned permission_bits_ = 0;  // for the replacement
  std::uint64_t expected_size_ = 0;
  bool reserved_ = false;  // room was set aside past the end of the file
};

}  // namespace pelmora
