/*
 * Puts one listing either into a file that replaces an earlier one or onto standard output, both
 * behind the ListingTarget interface. create() builds the sink inside an optional, so it has to
 * come before sink(), finish() and abandon(), which dereference that optional unchecked. failure()
 * and reader_gone() test it first and may be called at any time.
 */
#include "command/listing_file.h"

#include <cerrno>

#include "command/system_cause.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/stat.h>
#endif

namespace pelmora {

ListingFile::ListingFile(std::string input_path, std::string output_path,
                         ReplacingFileSink::Options options)
    : input_path_(std::move(input_path)),
      output_path_(std::move(output_path)),
      options_(std::move(options)) {}

// There is no default case, so a compiler that warns of unhandled enumerators points here when one
// is added; until then such a value ends as kCannotCreate.
ListingTarget::Created created_from(ReplacingFileSink::Opened opened) {
  switch (opened) {
    case ReplacingFileSink::Opened::kOpened:
      return ListingTarget::Created::kCreated;
    case ReplacingFileSink::Opened::kIsInput:
      return ListingTarget::Created::kIsInput;
    case ReplacingFileSink::Opened::kForeignLink:
      return ListingTarget::Created::kForeignLink;
    case ReplacingFileSink::Opened::kForeignFifo:
      return ListingTarget::Created::kForeignFifo;
    case ReplacingFileSink::Opened::kCannotCreate:
    case ReplacingFileSink::Opened::kMisuse:  // each listing file is opened once
      break;
  }
  return ListingTarget::Created::kCannotCreate;
}

ListingTarget::Created ListingFile::create() {
  sink_.emplace(output_path_, options_);
  return created_from(sink_->open_for_image(input_path_));
}

std::string ListingFile::failure() const {
  return sink_ ? system_cause(sink_->error()) : std::string();
}

StandardOutputListing::StandardOutputListing(std::FILE* output, std::string input_path, bool closed)
    : output_(output), input_path_(std::move(input_path)), closed_(closed) {}

ListingTarget::Created StandardOutputListing::create() {
#ifdef _WIN32
  _setmode(_fileno(output_), _O_BINARY);  // CR LF as written, not CR CR LF
#else
  // Appending to the image while it is read would feed the listing back in.
  struct stat output {};
  struct stat input {};
  // Device and inode together identify a file whatever path or link led to it. If either call
  // fails, the two count as different and the listing goes ahead.
  if (!input_path_.empty() && fstat(fileno(output_), &output) == 0 &&
      stat(input_path_.c_str(), &input) == 0 && output.st_dev == input.st_dev &&
      output.st_ino == input.st_ino)
    return Created::kIsInput;
#endif
  sink_.emplace(output_, Ownership::kBorrowed);
  return Created::kCreated;
}

bool StandardOutputListing::reader_gone() const {
#ifdef EPIPE
  // A write to a pipe without a reader gives EPIPE when SIGPIPE is not left to end the process.
  return sink_ && sink_->error() == EPIPE;
#else
  return false;
#endif
}

std::string StandardOutputListing::failure() const {
  return sink_ ? system_cause(sink_->error()) : std::string();
}

}  // namespace pelmora
