#include "command/image_run.h"

#include <new>

#include "command/messages.h"
#include "command/names.h"

namespace pelmora {
namespace {

// Passes reads on and remembers whether one failed.
class WatchedSource final : public Source {
 public:
  explicit WatchedSource(Source& source) : source_(source) {}
  std::optional<std::size_t> read(std::span<unsigned char> buffer) override {
    const std::optional<std::size_t> got = source_.read(buffer);
    if (!got) failed_ = true;
    return got;
  }
  bool failed() const { return failed_; }

 private:
  Source& source_;
  bool failed_ = false;
};

// The image that a name stands for: NAME.bas for a NAME whose file-name
// part holds no dot, unless only NAME itself exists as a file.
std::string image_path(const std::string& name, const FileNames& derived, Files& files) {
  if (derived.input_path == name) return name;
  if (!files.exists(derived.input_path) && files.is_regular_file(name)) return name;
  return derived.input_path;
}

ImageOutcome run_named_image(const ImageRequest& request, Files& files, Console& console) {
  const FileNames derived = derive_names(request.image);
  const std::string input_path = request.from_standard_input
                                     ? std::string(kStandardImage)
                                     : image_path(request.image, derived, files);
  const std::string listing_path = request.to_standard_output
                                       ? std::string(kStandardListing)
                                       : request.listing.value_or(derived.output_path);
  ListingNames names;
  names.image = request.from_standard_input ? std::string(message::kStandardInput) : input_path;
  names.listing = request.to_standard_output ? std::string(message::kStandardOutput) : listing_path;
  names.listing_in_errors =
      request.to_standard_output ? std::string(message::kStandardOutputInErrors) : listing_path;

  console.print(message::input_file(names.image));
  const std::unique_ptr<Source> image = files.open_image(input_path);
  if (!image) {
    console.print(message::cannot_open(names.image));
    return {kExitFatal, std::nullopt};
  }
  const std::unique_ptr<ListingTarget> listing = files.listing(listing_path, input_path);
  return list_open_image(names, *image, *listing, console);
}

}  // namespace

ImageOutcome run_image(const ImageRequest& request, Files& files, Console& console) {
  try {
    return run_named_image(request, files, console);
  } catch (const std::bad_alloc&) {
    // Whatever was being written has been abandoned on the way out.
    console.print(message::kOutOfMemory);
    return {kExitFatal, ListStatus::kOutOfMemory};
  }
}

ImageOutcome list_open_image(const ListingNames& names, Source& image, ListingTarget& listing,
                             Console& console) {
  WatchedSource watched(image);
  ListOptions options;
  options.observer = listing.observer();
  Lister lister(watched, options);
  if (const std::optional<ListStatus> failed = lister.read_header()) {
    switch (*failed) {
      case ListStatus::kIllegalHeader:
        console.print(message::kIllegalHeader);
        break;
      case ListStatus::kOutOfMemory:
        console.print(message::kOutOfMemory);
        break;
      default:
        console.print(message::cannot_read(names.image));
        break;
    }
    return {kExitFatal, failed};
  }

  console.print(message::output_file(names.listing));
  switch (listing.create()) {
    case ListingTarget::Created::kIsInput:
      console.print(message::is_input(names.listing_in_errors));
      return {kExitFatal, std::nullopt};
    case ListingTarget::Created::kCannotCreate:
      console.print(message::cannot_create(names.listing_in_errors));
      return {kExitFatal, std::nullopt};
    case ListingTarget::Created::kForeignLink:
      console.print(message::foreign_link(names.listing_in_errors));
      return {kExitFatal, std::nullopt};
    case ListingTarget::Created::kCreated:
      break;
  }

  console.print("");
  console.print(message::kNowWorking);
  const ListStatus status = lister.list(listing.sink());
  if (status == ListStatus::kWriteFailed && listing.reader_gone()) {
    listing.abandon();
    return {kExitReaderGone, status};
  }
  // A read that failed before a write did is reported too.
  if (watched.failed()) console.print(message::cannot_read(names.image));
  if (status == ListStatus::kWriteFailed) {
    listing.abandon();
    console.print(message::cannot_write(names.listing_in_errors));
    return {kExitWriteFailed, status};
  }
  if (status == ListStatus::kOutOfMemory) {
    listing.abandon();
    console.print(message::kOutOfMemory);
    return {kExitFatal, status};
  }
  if (!listing.finish()) {
    if (listing.reader_gone()) return {kExitReaderGone, status};
    console.print(message::cannot_write(names.listing_in_errors));
    return {kExitWriteFailed, ListStatus::kWriteFailed};
  }
  if (status == ListStatus::kCompleted) console.print(message::kCompleted);
  return {status == ListStatus::kReadFailed ? kExitFatal : kExitOk, status};
}

}  // namespace pelmora
